// The clipboard as the X11 reader receives it from another program: the
// TARGETS reply, then per target either its whole value or INCR chunks,
// taken through the snapshot a paste makes first.
//
// Input: records of [flags byte][length byte][length bytes]. The first is
// the TARGETS reply (flags: its item size). Each later one answers the next
// size query: flags bit 0 set starts an INCR transfer whose chunks are the
// records that follow (flags bit 1: bytes were left behind), ended by an
// empty record; otherwise it is the target's whole value.
#include <numeric>
#include <optional>

#include "fuzz_input.h"
#include "paste/clipboard.h"
#include "platform/linux/selection_data.h"

namespace {

using namespace parlowen;

struct Record {
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> value;
};

class Records {
 public:
  Records(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
  std::optional<Record> next() {
    if (rest_.size() < 2) return std::nullopt;
    const std::uint8_t flags = rest_[0];
    const std::size_t length = std::min<std::size_t>(rest_[1], rest_.size() - 2);
    Record r{flags, rest_.subspan(2, length)};
    rest_ = rest_.subspan(2 + length);
    return r;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

class FuzzedOwnerReader final : public paste::ClipboardFormatReader {
 public:
  explicit FuzzedOwnerReader(Records& records) : records_(records) {}

  std::optional<std::uint64_t> clipboard_format_size(paste::ClipboardFormat format, bool) override {
    fetched_.reset();
    const auto r = records_.next();
    if (!r) return std::nullopt;
    if ((r->flags & 1) == 0) {
      fetched_ = Data{{r->value.begin(), r->value.end()}, {format, 8}};
      return r->value.size();
    }
    platform_linux::IncrementalData incr;
    for (;;) {
      const auto chunk = records_.next();
      if (!chunk) return std::nullopt;  // the owner went quiet
      const std::uint32_t left = (chunk->flags & 2) != 0 ? 1 : 0;
      const auto step = incr.add_chunk(format, chunk->flags >> 2, chunk->value, left);
      if (step == platform_linux::IncrementalData::Step::Failed) return std::nullopt;
      if (step == platform_linux::IncrementalData::Step::Done) break;
    }
    const auto label = incr.label();
    fetched_ = Data{std::move(incr).take(), label};
    return fetched_->bytes.size();
  }
  std::optional<Data> read_clipboard_format(paste::ClipboardFormat, bool, std::uint64_t size) override {
    if (!fetched_ || fetched_->bytes.size() != size) return std::nullopt;
    return std::exchange(fetched_, std::nullopt);
  }
  paste::FormatHandling format_handling(paste::ClipboardFormat format) override {
    return format < 8 ? paste::FormatHandling::Skip : paste::FormatHandling::Copy;
  }

 private:
  Records& records_;
  std::optional<Data> fetched_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Records records(data, size);
  const auto reply = records.next();
  if (!reply) return 0;
  const auto targets = platform_linux::targets_from_reply(reply->flags, reply->value);
  FUZZ_CHECK(targets.size() <= reply->value.size() / 4);
  for (const auto t : targets) FUZZ_CHECK(t != 0);

  FuzzedOwnerReader reader(records);
  const auto snapshot = paste::snapshot_clipboard(targets, reader);
  if (!snapshot) return 0;
  FUZZ_CHECK(snapshot->saved == snapshot->entries.size());
  FUZZ_CHECK(snapshot->failed <= snapshot->skipped);
  FUZZ_CHECK(snapshot->saved + snapshot->skipped == targets.size());
  const auto total = std::accumulate(snapshot->entries.begin(), snapshot->entries.end(), std::uint64_t{0},
                                     [](std::uint64_t n, const paste::ClipboardEntry& e) { return n + e.bytes.size(); });
  FUZZ_CHECK(total == snapshot->total_bytes);
  return 0;
}
