#include "update/feed_updater.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "update/build_config.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace parlowen::update {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxManifestBytes = 1 << 20;

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != kScheme[i]) return false;
  return true;
}

UpdaterError from_fetch(FetchError error) {
  switch (error.kind) {
    case FetchErrorKind::BadAddress: return UpdaterError::BadAddress;
    case FetchErrorKind::Status: return UpdaterError::HttpStatus;
    case FetchErrorKind::TooLarge:
    case FetchErrorKind::Transport:
    case FetchErrorKind::TimedOut:
    case FetchErrorKind::Stopped:
      return UpdaterError::Transport;
    case FetchErrorKind::Refused: return UpdaterError::Io;
  }
  std::unreachable();
}

// What a handle needs from the service that built it.
struct Context {
  UpdateConfig config;
  MinisignKey key;
  std::shared_ptr<HttpFetcher> fetcher;
  std::shared_ptr<ProcessControl> process;
  std::function<void()> before_exit;
};

std::expected<void, UpdaterError> verify_package(const Context& c, const ReleasePackage& release,
                                                 const SignedData& package) {
  auto comment = verify_minisign(c.key, release.signature, package);
  if (!comment) return std::unexpected(comment.error());
  const auto version = signed_version(*comment);
  if (!version) {
    if (c.config.require_signed_version) return std::unexpected(UpdaterError::SignedVersionMissing);
  } else if (*version != release.version) {
    return std::unexpected(UpdaterError::SignedVersionMismatch);
  }
  return {};
}

// A download on a thread of its own; the destructor asks it to stop and
// joins it (the fetcher ends a stopped transfer within about a second).
//
// Locks: shared_->mutex guards done and result.
class ThreadDownload final : public PackageDownload {
 public:
  using Job = std::function<std::expected<PackageFile, UpdaterError>(std::stop_token)>;

  explicit ThreadDownload(Job job)
      : thread_([shared = shared_, job = std::move(job)](std::stop_token stop) {
          // A fault inside the download (an allocation that fails, say) is
          // its failure, never the end of the process.
          std::expected<PackageFile, UpdaterError> result = std::unexpected(UpdaterError::Internal);
          try {
            result = job(stop);
          } catch (...) {
            result = std::unexpected(UpdaterError::Internal);
          }
          std::lock_guard lock(shared->mutex);
          shared->result = std::move(result);
          shared->done = true;
          shared->cv.notify_all();
        }) {}

  bool wait_for(milliseconds limit) override {
    std::unique_lock lock(shared_->mutex);
    return shared_->cv.wait_for(lock, limit, [&] { return shared_->done; });
  }

  std::expected<PackageFile, UpdaterError> take_result() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->done) return std::unexpected(UpdaterError::Internal);
    return std::move(shared_->result);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;                                                                // guarded by mutex
    std::expected<PackageFile, UpdaterError> result = std::unexpected(UpdaterError::Internal);  // guarded by mutex
  };
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::jthread thread_;
};

class FeedUpdateHandle final : public UpdateHandle {
 public:
  FeedUpdateHandle(std::shared_ptr<const Context> context, ReleasePackage release, milliseconds limit)
      : context_(std::move(context)), release_(std::move(release)), limit_(limit) {}

  std::string version() const override { return release_.version; }

  void clear_time_limit() override {
    std::lock_guard lock(mutex_);
    limit_.reset();
  }

  std::unique_ptr<PackageDownload> start_download(std::function<void()> on_chunk) override {
    FetchRequest request;
    request.url = release_.url;
    request.max_bytes = release_.size;
    request.ca_file = context_->config.ca_file;
    {
      std::lock_guard lock(mutex_);
      request.total_limit = limit_;
    }
    return std::make_unique<ThreadDownload>(
        [context = context_, release = release_, request, on_chunk = std::move(on_chunk)](
            std::stop_token stop) -> std::expected<PackageFile, UpdaterError> {
          // Beside the versions it will be unpacked next to; a program that
          // is not installed (whose install is refused later) uses the
          // temporary folder.
          const std::filesystem::path folder =
              context->config.layout ? context->config.layout->root : std::filesystem::temp_directory_path();
          auto package = PackageFile::create(folder);
          if (!package) return std::unexpected(package.error());
          std::optional<UpdaterError> kept_failure;
          const auto fetched = context->fetcher->fetch_to(
              request,
              [&](std::string_view bytes) {
                if (auto kept = package->append(bytes); !kept) {
                  kept_failure = kept.error();
                  return false;
                }
                if (on_chunk) on_chunk();
                return true;
              },
              stop);
          if (!fetched) {
            if (fetched.error().kind == FetchErrorKind::TooLarge) return std::unexpected(UpdaterError::PackageSize);
            if (kept_failure) return std::unexpected(*kept_failure);
            return std::unexpected(from_fetch(fetched.error()));
          }
          if (package->size() != release.size) return std::unexpected(UpdaterError::PackageSize);
          const auto signed_data = package->signed_data_as_appended();
          if (!signed_data) return std::unexpected(signed_data.error());
          if (auto ok = verify_package(*context, release, *signed_data); !ok) return std::unexpected(ok.error());
          return std::move(*package);
        });
  }

  std::expected<void, UpdaterError> install(PackageFile package) override {
    if (!context_->config.layout) return std::unexpected(UpdaterError::NotInstalled);
    const auto signed_data = package.signed_data_from_disk();
    if (!signed_data) return std::unexpected(signed_data.error());
    if (auto ok = verify_package(*context_, release_, *signed_data); !ok) return ok;
    return install_package(package, release_.version, *context_->config.layout, *context_->process,
                           context_->before_exit);
  }

 private:
  const std::shared_ptr<const Context> context_;
  const ReleasePackage release_;
  std::mutex mutex_;
  std::optional<milliseconds> limit_;  // guarded by mutex_
};

class FeedUpdater final : public Updater {
 public:
  FeedUpdater(std::shared_ptr<const Context> context, SemVer current, milliseconds limit)
      : context_(std::move(context)), current_(std::move(current)), limit_(limit) {}

  std::expected<std::shared_ptr<UpdateHandle>, UpdaterError> check() override {
    FetchRequest request;
    request.url = context_->config.feed_url;
    request.total_limit = limit_;
    request.max_bytes = kMaxManifestBytes;
    request.ca_file = context_->config.ca_file;
    auto body = context_->fetcher->fetch(request, {}, {});
    if (!body) return std::unexpected(from_fetch(body.error()));
    auto release = read_manifest(*body, context_->config.platform);
    if (!release) return std::unexpected(release.error());
    const auto offered = parse_semver(release->version);
    if (!offered) return std::unexpected(UpdaterError::BadVersion);
    if (!is_https(release->url)) return std::unexpected(UpdaterError::InsecureAddress);
    if (release->size > context_->config.max_package_bytes) return std::unexpected(UpdaterError::PackageTooLarge);
    if (compare_semver(*offered, current_) <= 0) return nullptr;
    return std::make_shared<FeedUpdateHandle>(context_, std::move(*release), limit_);
  }

 private:
  const std::shared_ptr<const Context> context_;
  const SemVer current_;
  const milliseconds limit_;
};

class FeedUpdaterService final : public UpdaterService {
 public:
  FeedUpdaterService(UpdateConfig config, std::shared_ptr<HttpFetcher> fetcher, std::shared_ptr<ProcessControl> process)
      : config_(std::move(config)), fetcher_(std::move(fetcher)), process_(std::move(process)) {}

  std::expected<std::unique_ptr<Updater>, UpdaterError> build(milliseconds time_limit,
                                                              std::function<void()> before_exit) override {
    if (config_.feed_url.empty()) return std::unexpected(UpdaterError::NoFeedAddress);
    if (!is_https(config_.feed_url)) return std::unexpected(UpdaterError::InsecureAddress);
    auto key = parse_minisign_public_key(config_.public_key);
    if (!key) return std::unexpected(key.error());
    auto current = parse_semver(config_.current_version);
    if (!current) return std::unexpected(UpdaterError::BadVersion);
    auto context = std::make_shared<const Context>(Context{config_, *key, fetcher_, process_, std::move(before_exit)});
    return std::make_unique<FeedUpdater>(std::move(context), std::move(*current), time_limit);
  }

 private:
  const UpdateConfig config_;
  const std::shared_ptr<HttpFetcher> fetcher_;
  const std::shared_ptr<ProcessControl> process_;
};

}  // namespace

UpdateConfig build_time_update_config(std::string current_version, std::expected<InstallLayout, LayoutError> layout) {
  UpdateConfig config;
  config.feed_url = std::string(kBuildUpdateFeedUrl);
  config.public_key = std::string(kBuildUpdatePublicKey);
  config.max_package_bytes = kBuildUpdateMaxPackageBytes;
  config.current_version = std::move(current_version);
  config.layout = std::move(layout);
  return config;
}

std::shared_ptr<UpdaterService> make_feed_updater_service(UpdateConfig config, std::shared_ptr<HttpFetcher> fetcher,
                                                          std::shared_ptr<ProcessControl> process) {
  return std::make_shared<FeedUpdaterService>(std::move(config), std::move(fetcher), std::move(process));
}

}  // namespace parlowen::update
