// The model download and deletion; see model_download.h.
//
// The transfer is one or two GET requests through llm_server's HTTP client.
// DownloadHandler decides on the response's head (resume, retry without
// Range, status and length checks, opening the partial download) and then
// hashes and appends each piece of the body; it records which failure stopped
// the transfer, so an abort it caused is never mistaken for a network error.
#include "llm_model/model_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/private_files.h"
#include "common/unique_fd.h"
#include "http/http_client.h"

namespace parlowen::llm_model {
namespace {

using Kind = ModelDownloadError::Kind;
using http::HttpHead;

// Fetches the model into a partial file beside its final place, verifies the SHA-256 and renames
// it, so a download puts only verified data under the model's name. download_llm_model_file claims
// the busy flag and builds the target, download_resumable decides what a failure leaves on disk,
// and download_inner chooses between a complete, a resumable and a fresh partial file. One Sha256
// object follows the bytes in file order, from the held prefix to the last body piece. Cancelling
// is a shared atomic flag polled between pieces.
constexpr std::uint64_t kSpaceMargin = 512ULL << 20;
// Also the most data hash_file_into hashes between two looks at the cancel flag.
constexpr std::size_t kReadSize = 1 << 20;

std::string system_message(int err) { return std::error_code(err, std::generic_category()).message(); }

std::unexpected<ModelDownloadError> error(Kind kind) { return std::unexpected(ModelDownloadError{kind, 0, {}}); }
std::unexpected<ModelDownloadError> write_error(int err) {
  return std::unexpected(ModelDownloadError{Kind::Write, 0, system_message(err)});
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares by subtraction because a + b would already have wrapped. A huge Content-Length
  // therefore cannot wrap to a small total and pass the size limit.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars takes no plus sign or blanks, and reports overflow through `ec`; the test of `end`
  // refuses trailing text. So "+5" gives 5, while "++5", "5 " and 2^64 give no value.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "bytes W-..." starting exactly at `offset`.
bool content_range_starts_at(const HttpHead& head, std::uint64_t offset) {
  const auto value = head.header("Content-Range");
  if (!value) return false;
  std::string_view v = trim(*value);
  if (!v.starts_with("bytes")) return false;
  v.remove_prefix(5);
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  const auto start = parse_decimal(trim(v.substr(0, dash)));
  return start && *start == offset;
}

// Serves one request: on_head sets the total, the offset and the open file that on_body relies on.
// A callback that returns false has first set `failure` or `retry_without_range`, so the caller
// can tell why the transfer stopped. The constructor arguments held by reference must outlive the
// handler.
class DownloadHandler final : public http::HttpHandler {
 public:
  DownloadHandler(const DownloadTarget& target, const std::filesystem::path& partial, std::uint64_t resume_from,
                  const std::atomic<bool>& cancel, const DownloadProgress& progress, Sha256& sha)
      : target_(target), partial_(partial), resume_from_(resume_from), cancel_(cancel), progress_(progress), sha_(sha) {}

  bool on_head(const HttpHead& head) override {
    std::uint64_t start = 0;
    if (resume_from_ > 0) {
      // Status 206 alone is not enough, since appending is right only when the range begins at the
      // local size. With 1000 bytes held, a range starting at 1000 resumes and one starting at 0
      // leads to the retry.
      if (head.status == 206 && content_range_starts_at(head, resume_from_)) {
        start = resume_from_;
      } else if (head.status == 200) {
        // The server ignored the range and sends the whole file, so the held bytes are dropped by
        // O_TRUNC below and the hash starts empty.
        start = 0;
      } else if (head.status < 400 || head.status == 416) {
        // Leaves `failure` unset, as this is no final error: download_inner tests the flag before
        // passing an error on, and asks again from byte 0.
        retry_without_range = true;
        return false;
      } else {
        return fail({Kind::HttpStatus, static_cast<std::uint16_t>(head.status), {}});
      }
    } else if (head.status >= 400) {
      return fail({Kind::HttpStatus, static_cast<std::uint16_t>(head.status), {}});
    }

    if (const auto length = head.header("Content-Length")) {
      if (const auto n = parse_decimal(*length)) {
        // Content-Length covers only this response, so the held part is added: 1000 held and 4000
        // announced make 5000. Without a readable length the total stays unknown and on_body alone
        // enforces the limit.
        total_ = saturating_add(start, *n);
        if (*total_ > target_.bytes) return fail({Kind::TooLarge, 0, {}});
      }
    }

    if (start > 0) {
      // The digest must cover the file from its first byte, so the held prefix is hashed before
      // any new piece.
      auto hashed = hash_file_into(partial_, sha_, cancel_);
      if (!hashed) return fail(hashed.error());
      // The offset came from a stat before the request. Another count now means the file changed
      // in between, and appended bytes would land at the wrong place.
      if (*hashed != start) return fail({Kind::PartialChanged, 0, {}});
      report(start);
      // Without O_CREAT a file that has vanished since gives a write error and not an empty file
      // that lacks its prefix.
      file_.reset(::open(partial_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    } else {
      // The mode counts only when open creates the file, hence the separate make_fd_private for
      // one that already existed.
      file_.reset(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
    }
    // The user's alone, also a partial file an earlier version left open to
    // others; the model file is this file renamed.
    if (!file_ || !make_fd_private(file_.get())) return fail({Kind::Write, 0, system_message(errno)});
    so_far_ = start;
    return true;
  }

  bool on_body(std::string_view bytes) override {
    if (cancel_.load()) return fail({Kind::Cancelled, 0, {}});
    const std::uint64_t next = saturating_add(so_far_, bytes.size());
    // Tested before hashing and writing, so the partial file never grows past the expected size
    // through this handler: at 4990 of 5000 bytes, a piece of 11 is refused whole.
    if (next > target_.bytes) return fail({Kind::TooLarge, 0, {}});
    sha_.update(bytes);
    if (!write_all(file_.get(), bytes)) return fail({Kind::Write, 0, system_message(errno)});
    so_far_ = next;
    report(so_far_);
    return true;
  }

  // The same cancel check as in on_body, for calls that bring no data.
  bool keep_going() override {
    if (cancel_.load()) return fail({Kind::Cancelled, 0, {}});
    return true;
  }

  // Flushes the partial download to the disk and closes it.
  std::expected<void, ModelDownloadError> finish_file() {
    if (!file_) {  // no head was handled: nothing was opened
      return error(Kind::Network);
    }
    // Synced before the caller renames the file, so that after a crash the model's name does not
    // stand for data that never reached the disk.
    if (::fsync(file_.get()) != 0) return write_error(errno);
    // release() gives up ownership first, so the descriptor is not closed a second time when close
    // reports an error.
    if (::close(file_.release()) != 0) return write_error(errno);
    return {};
  }

  std::optional<ModelDownloadError> failure;
  bool retry_without_range = false;

 private:
  // Returns false so that a callback can record its reason and stop the transfer in one statement.
  bool fail(ModelDownloadError e) {
    failure = std::move(e);
    return false;
  }
  void report(std::uint64_t so_far) {
    // An unknown total is passed as false and 0, so receivers must look at the flag before using
    // the number.
    if (progress_) progress_(so_far, total_.has_value(), total_.value_or(0));
  }

  const DownloadTarget& target_;
  const std::filesystem::path& partial_;
  const std::uint64_t resume_from_;
  const std::atomic<bool>& cancel_;
  const DownloadProgress& progress_;
  // Owned by download_inner, which finishes the digest after the transfer.
  Sha256& sha_;
  // Announced size of the whole file, held part included; empty while unknown.
  std::optional<std::uint64_t> total_;
  // Bytes in the partial file, held part included, not just those of this response.
  std::uint64_t so_far_ = 0;
  UniqueFd file_;
};

// The program's own files travel over https only, like the updates: also a
// redirect never leads to plain http.
http::HttpRequest download_request(const DownloadTarget& target, std::uint64_t resume_from) {
  http::HttpRequest r;
  r.url = target.url;
  r.connect_limit = std::chrono::seconds(15);
  r.stall_limit = std::chrono::seconds(30);
  r.follow_redirects = true;
  r.max_redirects = 5;
  r.protocols = target.https_only ? "https" : "http,https";
  r.ca_file = target.ca_file;
  // The range is open-ended: 1000 held bytes ask for `bytes=1000-`, because offsets count from 0
  // and byte 1000 is the first one lacking.
  if (resume_from > 0) r.headers.push_back(fmt::format("Range: bytes={}-", resume_from));
  return r;
}

// One GET; answers the handler's own failure in preference to the transport's.
std::expected<void, ModelDownloadError> transfer(DownloadHandler& handler, const DownloadTarget& target,
                                                 std::uint64_t resume_from) {
  auto result = http::http_perform(download_request(target, resume_from), handler);
  if (handler.failure) return std::unexpected(*handler.failure);
  if (!result) return error(Kind::Network);
  return {};
}

// Renames the verified partial download over the model file. On failure the
// verified file stays as the partial download, so a retry needs no transfer.
std::expected<void, ModelDownloadError> finish(const std::filesystem::path& partial, const std::filesystem::path& model) {
  // Both names lie in one folder, so the rename replaces an older model in a single step and
  // readers see either the old file or the new one.
  if (::rename(partial.c_str(), model.c_str()) != 0) return write_error(errno);
  if (model.has_parent_path()) {
    // Syncing the folder makes the rename itself durable. Its result is ignored because the model
    // is already in place.
    UniqueFd dir{::open(model.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir) ::fsync(dir.get());
  }
  return {};
}

std::expected<void, ModelDownloadError> download_inner(const DownloadTarget& target, const std::filesystem::path& partial,
                                                       const std::atomic<bool>& cancel, DiskSpaceProbe& disk_space,
                                                       const DownloadProgress& progress) {
  const std::uint64_t b = target.bytes;
  // A bare file name has no parent, and the disk-space probe needs a folder it can query.
  const std::filesystem::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
  if (target.path.has_parent_path()) {
    // The user's alone, like the data folder it sits in.
    if (auto made = make_private_folder(folder); !made)
      return std::unexpected(ModelDownloadError{Kind::Write, 0, made.error().message()});
  }

  std::uint64_t resume_from = 0;
  bool complete = false;
  struct stat st {};
  if (::stat(partial.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    remove_partial_download(target.path);
  } else if (static_cast<std::uint64_t>(st.st_size) == b && b != 0) {
    // Every byte is there, for instance after a failed rename, so only the hash is left to check
    // and no request is sent. An expected size of 0 is excluded and falls to the next branch.
    complete = true;
  } else if (st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) > b) {
    // An empty file has nothing to resume, and an oversized one cannot be a prefix of the model.
    remove_partial_download(target.path);
  } else {
    // Here the size lies strictly between 0 and b, so b - resume_from below cannot wrap.
    resume_from = static_cast<std::uint64_t>(st.st_size);
  }

  Sha256 sha;
  if (!complete) {
    // Only the bytes still to come count, plus the margin: a 5 GiB model with 2 GiB held needs 3.5
    // GiB free. When the probe itself fails the download goes ahead, and a full disk then shows up
    // as a write error.
    if (auto free = disk_space.free_disk_space(folder); free && *free < saturating_add(b - resume_from, kSpaceMargin))
      return error(Kind::NoSpace);

    DownloadHandler handler(target, partial, resume_from, cancel, progress, sha);
    auto sent = transfer(handler, target, resume_from);
    if (!sent && handler.retry_without_range) {
      sha = Sha256();
      // An offset of 0 sends no Range header and never reaches the branch that sets the retry
      // flag, so there is at most one retry.
      DownloadHandler fresh(target, partial, 0, cancel, progress, sha);
      sent = transfer(fresh, target, 0);
      if (!sent) return sent;
      if (auto ok = fresh.finish_file(); !ok) return ok;
    } else {
      if (!sent) return sent;
      if (auto ok = handler.finish_file(); !ok) return ok;
    }
  } else {
    // Feeds the same hash object as a transfer would, so both ways meet in the one digest check
    // below.
    auto hashed = hash_file_into(partial, sha, cancel);
    if (!hashed) return std::unexpected(hashed.error());
  }
  // This check guards the rename; a body that ended early without a transport error is caught here
  // too.
  if (sha.finish_hex() != target.sha256) return error(Kind::HashMismatch);
  return finish(partial, target.path);
}

}  // namespace

std::string display_text(const ModelDownloadError& e) {
  switch (e.kind) {
    case Kind::Network: return "モデルの取得で通信できませんでした";
    case Kind::HttpStatus: return fmt::format("モデルの取得に失敗しました（HTTP {}）", e.status);
    case Kind::Write: return fmt::format("モデルを書き込めません: {}", e.message);
    case Kind::HashMismatch: return "取得したモデルの SHA256 が一致しませんでした";
    case Kind::TooLarge: return "モデルの取得で、期待より大きなデータが送られてきました";
    case Kind::NoSpace: return "モデルの保存先の空き容量が足りません";
    case Kind::PartialChanged: return "取得途中のファイルが変わったので、続きから取れません";
    case Kind::Busy: return "モデルの取得がすでに進んでいます";
    case Kind::Cancelled: return "モデルの取得を中止しました";
  }
  return {};
}

std::string_view error_code(const ModelDownloadError& e) {
  switch (e.kind) {
    case Kind::Network: return "network";
    case Kind::HttpStatus: return "status";
    case Kind::Write: return "storage";
    case Kind::HashMismatch: return "hash";
    case Kind::TooLarge: return "size";
    case Kind::NoSpace: return "space";
    // Shares its code with Write, so only the kind or the display text tells the two apart.
    case Kind::PartialChanged: return "storage";
    case Kind::Busy: return "busy";
    case Kind::Cancelled: return "cancelled";
  }
  return {};
}

std::string debug_text(const ModelDeleteError& e) {
  switch (e.kind) {
    case ModelDeleteError::Kind::Busy: return "Busy";
    case ModelDeleteError::Kind::Io: return fmt::format("Io(\"{}\")", e.message);
  }
  return {};
}

// Adds the file's bytes to `sha` without finishing it, so the caller can go on with later bytes,
// and returns how many were read. After an error `sha` holds an unknown prefix and must be
// discarded.
std::expected<std::uint64_t, ModelDownloadError> hash_file_into(const std::filesystem::path& path, Sha256& sha,
                                                                const std::atomic<bool>& cancel) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return write_error(errno);
  std::vector<char> buf(kReadSize);
  std::uint64_t total = 0;
  for (;;) {
    if (cancel.load()) return error(Kind::Cancelled);
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data; the same read is simply tried
      // again.
      if (errno == EINTR) continue;
      return write_error(errno);
    }
    if (n == 0) return total;
    sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
}

void remove_partial_download(const std::filesystem::path& model_file) {
  std::error_code ec;
  // The error is dropped on purpose of the signature: callers also use this when no partial file
  // exists.
  std::filesystem::remove(partial_download_path(model_file), ec);
}

std::expected<void, ModelDownloadError> download_resumable(const DownloadTarget& target, const std::atomic<bool>& cancel,
                                                           DiskSpaceProbe& disk_space, const DownloadProgress& progress) {
  const auto partial = partial_download_path(target.path);
  auto result = download_inner(target, partial, cancel, disk_space, progress);
  if (!result) {
    // The first four kinds discard the partial file, since its content is wrong, doubtful or no
    // longer wanted. The others keep it, so the next call can resume. The rmdir below succeeds
    // only on an empty folder, so a kept partial file or an older model also keeps the folder.
    switch (result.error().kind) {
      case Kind::HashMismatch:
      case Kind::TooLarge:
      case Kind::PartialChanged:
      case Kind::Cancelled: remove_partial_download(target.path); break;
      case Kind::Network:
      case Kind::HttpStatus:
      case Kind::Write:
      case Kind::NoSpace:
      case Kind::Busy: break;
    }
    // A download that leaves nothing to resume leaves no empty folder either.
    if (target.path.has_parent_path()) ::rmdir(target.path.parent_path().c_str());
  }
  return result;
}

std::expected<void, ModelDownloadError> download_llm_model_file(LlmRuntime& runtime, const DownloadProgress& progress) {
  // exchange tests and claims in one step, so of two simultaneous callers only one goes on. The
  // refused one returns before ClearBusy exists and cannot clear the other's flag.
  if (runtime.download_busy.exchange(true)) return error(Kind::Busy);
  // Clears the flag on every way out, early returns and exceptions included.
  struct ClearBusy {
    std::atomic<bool>& flag;
    ~ClearBusy() { flag.store(false); }
  } clear{runtime.download_busy};
  // Reset only after the claim: a cancel left from an earlier download does not stop this one, and
  // a refused call cannot erase the running one's cancel.
  runtime.download_cancel.store(false);
  const auto& model = runtime.config().model;
  DownloadTarget target;
  target.url = model.url;
  target.sha256 = model.sha256;
  target.bytes = model.bytes;
  target.path = model_file_path(runtime.data_folder(), runtime.config());
  target.https_only = runtime.download_https_only.load();
  return download_resumable(target, runtime.download_cancel, runtime.disk_space(), progress);
}

// Touches only the files; stopping the server and updating the settings are left to the caller.
std::expected<void, ModelDeleteError> delete_llm_model_files(LlmRuntime& runtime) {
  if (runtime.download_busy.load()) return std::unexpected(ModelDeleteError{ModelDeleteError::Kind::Busy, {}});
  const auto model = model_file_path(runtime.data_folder(), runtime.config());
  remove_partial_download(model);
  // A model that is already gone counts as deleted, so the call can be repeated.
  if (::unlink(model.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(ModelDeleteError{ModelDeleteError::Kind::Io, system_message(errno)});
  return {};
}

DownloadProgressThrottle::DownloadProgressThrottle(std::shared_ptr<Clock> clock, Emit emit)
    : clock_(std::move(clock)), emit_(std::move(emit)), last_(clock_->now()) {}

void DownloadProgressThrottle::operator()(std::uint64_t so_far, bool total_known, std::uint64_t total) {
  const bool complete = total_known && so_far >= total;
  const SteadyTime now = clock_->now();
  // The first report and a complete one always pass; others need 250 ms since the last one sent.
  // Reports at 0, 100 and 250 ms go out at 0 and 250. The state has no lock, so calls must not
  // overlap.
  if (!complete && sent_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  sent_ = true;
  nlohmann::ordered_json payload;
  payload["downloaded"] = so_far;
  // An unknown total becomes null and not 0, so the receiver can tell it from a real size.
  payload["total"] = total_known ? nlohmann::ordered_json(total) : nlohmann::ordered_json(nullptr);
  emit_(payload);
}

}  // namespace parlowen::llm_model
