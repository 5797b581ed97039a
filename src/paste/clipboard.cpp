// Snapshot and write logic of the clipboard, over the platform's seams.
#include "paste/clipboard.h"

#include <utility>

#include <fmt/format.h>

namespace parlowen::paste {

// Copies the clipboard's formats into a snapshot through a reader, and writes a list of entries
// back through a writer. The two directions meet only in ClipboardEntry: the entries a snapshot
// collects can be handed to write_clipboard as they are. The reader must already be open when
// snapshot_clipboard runs, while write_clipboard opens and closes its writer itself. A single
// format that fails stops neither direction; failures are counted when reading and collected as
// texts when writing.
FormatHandling windows_format_handling(ClipboardFormat format) {
  switch (format) {
    case 2:       // CF_BITMAP
    case 3:       // CF_METAFILEPICT
    case 9:       // CF_PALETTE
    case 0x0080:  // CF_OWNERDISPLAY
    case 0x0082:  // CF_DSPBITMAP
    case 0x0083:  // CF_DSPMETAFILEPICT
    case 0x008E:  // CF_DSPENHMETAFILE
      return FormatHandling::Skip;
    case 14:  // CF_ENHMETAFILE
      return FormatHandling::CopyEnhancedMetafile;
    default:
      break;
  }
  // Both bounds are inclusive: 0x01FF and 0x0400 fall through to Copy, as do registered formats,
  // which start at 0xC000.
  if (format >= 0x0200 && format <= 0x03FF) return FormatHandling::Skip;  // private and GDI-object ranges
  return FormatHandling::Copy;
}

std::expected<ClipboardSnapshot, std::string> snapshot_clipboard(std::span<const ClipboardFormat> formats,
                                                                 ClipboardFormatReader& reader) {
  ClipboardSnapshot snapshot;
  for (const ClipboardFormat format : formats) {
    const FormatHandling handling = reader.format_handling(format);
    if (handling == FormatHandling::Skip) {
      ++snapshot.skipped;
      continue;
    }
    const bool metafile = handling == FormatHandling::CopyEnhancedMetafile;
    const std::optional<std::uint64_t> size = reader.clipboard_format_size(format, metafile);
    if (!size) {
      ++snapshot.skipped;
      ++snapshot.failed;
      continue;
    }
    if (*size == 0) {
      ++snapshot.skipped;
      continue;
    }
    // total <= budget always holds, so this cannot overflow.
    if (*size > kSnapshotBudget - snapshot.total_bytes) {
      // The loop goes on after a refusal: with 100 MiB saved, a 30 MiB format is refused, but a
      // later one of 20 MiB still fits into the remaining 28.
      ++snapshot.skipped;
      ++snapshot.failed;
      continue;
    }
    std::optional<ClipboardFormatReader::Data> data = reader.read_clipboard_format(format, metafile, *size);
    // The total below grows by the announced size, so only data of exactly that length may be
    // stored; otherwise total_bytes would no longer match the entries.
    if (!data || data->bytes.size() != *size) {
      ++snapshot.skipped;
      ++snapshot.failed;
      continue;
    }
    snapshot.entries.push_back(ClipboardEntry{std::move(data->bytes), format, data->label});
    snapshot.total_bytes += *size;
    ++snapshot.saved;
  }
  // Two unreadable formats and one filtered one give failed 2 and skipped 3, an error. A single
  // saved format turns this into a success, and the losses then show only in the counts.
  if (snapshot.saved == 0 && snapshot.failed > 0)
    return std::unexpected(fmt::format("クリップボードの形式を 1 つも写せませんでした（写せなかった形式 {}・飛ばした形式 {}）",
                                       snapshot.failed, snapshot.skipped));
  return snapshot;
}

std::string_view marker_name(ClipboardMarker marker) {
  switch (marker) {
    case ClipboardMarker::ExcludeFromHistory: return "CanIncludeInClipboardHistory";
    case ClipboardMarker::ExcludeFromCloud: return "CanUploadToCloudClipboard";
  }
  std::unreachable();
}

namespace {

// Closes the writer when the write ends, whichever way.
class CloseOnExit {
 public:
  explicit CloseOnExit(ClipboardWriter& writer) : writer_(writer) {}
  ~CloseOnExit() { writer_.close(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  ClipboardWriter& writer_;
};

}  // namespace

std::expected<void, std::string> write_clipboard(ClipboardWriter& writer, std::span<const ClipboardEntry> entries,
                                                 bool mark_history, bool mark_cloud, bool keep_partial) {
  if (auto opened = writer.open(); !opened) return std::unexpected(std::move(opened.error()));
  // Constructed only after open() succeeded, so a failed open is never followed by close().
  const CloseOnExit close(writer);
  if (!writer.empty()) return std::unexpected(std::string("クリップボードを空にできません"));

  std::vector<std::string> errors;
  for (const ClipboardEntry& entry : entries)
    if (auto set = writer.set_format(entry); !set) errors.push_back(std::move(set.error()));

  const std::pair<bool, ClipboardMarker> markers[] = {
      {mark_history, ClipboardMarker::ExcludeFromHistory},
      {mark_cloud, ClipboardMarker::ExcludeFromCloud},
  };
  for (const auto& [wanted, marker] : markers) {
    if (!wanted) continue;
    const std::optional<std::vector<ClipboardEntry>> marker_entries = writer.marker_entries(marker);
    if (!marker_entries) {
      errors.push_back(fmt::format("印 {} を登録できません", marker_name(marker)));
      continue;
    }
    for (const ClipboardEntry& entry : *marker_entries)
      if (auto set = writer.set_format(entry); !set)
        errors.push_back(fmt::format("印 {}: {}", marker_name(marker), set.error()));
  }

  if (errors.empty()) return {};
  // The clipboard is still open here, because the guard closes it only on return. The result is
  // dropped so that the collected errors reach the caller.
  if (!keep_partial) (void)writer.empty();
  return std::unexpected(fmt::format("{}", fmt::join(errors, "、")));
}

}  // namespace parlowen::paste
