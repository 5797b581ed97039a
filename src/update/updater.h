#pragma once
// The updater service: the seam between the program's update routines (the
// check loop and the install routine) and the facility that reads the update
// feed, downloads and verifies a package and hands over to the installer.
// feed_updater.h implements it; tests/fakes/fake_updater.h fakes it.
//
// The routines never see the service's own error texts: a failure is an
// UpdaterError, and only its category (UpdateFailureCategory) is written.
//
// Threads: build() and check() from any thread; one UpdateHandle may be used
// from several threads (its operations say which state they touch).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/package_file.h"
#include "update/updater_error.h"

namespace parlowen::update {

// One running package download. Destroying it before it finished abandons the
// transfer (the destructor returns once the transfer has stopped).
class PackageDownload {
 public:
  virtual ~PackageDownload() = default;
  // Waits until the download has finished or `limit` has passed; true when it
  // has finished. The caller's thread.
  [[nodiscard]] virtual bool wait_for(std::chrono::milliseconds limit) = 0;
  // The verified package, in a file rather than in memory, or why the
  // download or the verification failed. Only after wait_for answered true;
  // once.
  [[nodiscard]] virtual std::expected<PackageFile, UpdaterError> take_result() = 0;
};

// One offered release.
class UpdateHandle {
 public:
  virtual ~UpdateHandle() = default;
  // The offered release's version text, e.g. "1.4.0".
  [[nodiscard]] virtual std::string version() const = 0;
  // Lifts the request time limit, so the download that follows has no overall
  // limit (the caller watches it for stalls instead).
  virtual void clear_time_limit() = 0;
  // Starts fetching the package. `on_chunk` runs on the download's thread once
  // for every piece of data received; it must be quick. The download verifies
  // the package's signature before it answers it.
  [[nodiscard]] virtual std::unique_ptr<PackageDownload> start_download(std::function<void()> on_chunk) = 0;
  // Installs a downloaded package: checks it again, prepares the new version,
  // calls the before-exit hook, starts the new version and ends the process
  // with exit code 0. Returns only when it failed (or when the process exit is
  // a test's stand-in). Blocking; run it on a thread that may wait.
  [[nodiscard]] virtual std::expected<void, UpdaterError> install(PackageFile package) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Asks the feed: nullptr when it offers no newer release, else the handle
  // of the offered one. Blocking, bounded by the updater's time limit.
  [[nodiscard]] virtual std::expected<std::shared_ptr<UpdateHandle>, UpdaterError> check() = 0;
};

class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // Builds an updater from the build-time update configuration. Every request
  // it makes must end within `time_limit` (until a handle's limit is
  // cleared); `before_exit` runs right before the installer starts and the
  // process ends. Any thread.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Updater>, UpdaterError>
  build(std::chrono::milliseconds time_limit, std::function<void()> before_exit) = 0;
};

}  // namespace parlowen::update
