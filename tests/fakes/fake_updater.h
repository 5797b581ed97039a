#pragma once
// A scripted updater service. Each check answers the next scripted answer
// (the last one repeats). A handle's download follows a script on a
// FakeClock: chunks arrive and the download finishes at given times after its
// start, and wait_for() moves the clock forward as far as the wait lasts.
//
// Threads: one test thread.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "update/updater.h"

namespace parlowen::testing {

class FakeUpdateHandle final : public update::UpdateHandle {
 public:
  FakeUpdateHandle(std::shared_ptr<FakeClock> clock, std::string version)
      : clock_(std::move(clock)), version_(std::move(version)) {}

  // The download's script, times counted from its start.
  std::vector<Millis> chunks_at;
  std::optional<Millis> finishes_at = Millis{0};  // nullopt: never finishes
  std::expected<std::string, update::UpdaterError> download_result = std::string("package");
  bool download_throws = false;  // start_download fails with an exception
  // What install() does; by default it records the package and succeeds.
  std::function<std::expected<void, update::UpdaterError>(const std::string&)> on_install;

  bool limit_cleared = false;
  int downloads_started = 0;
  int downloads_abandoned = 0;
  std::vector<std::string> installed;

  std::string version() const override { return version_; }
  void clear_time_limit() override { limit_cleared = true; }

  std::unique_ptr<update::PackageDownload> start_download(std::function<void()> on_chunk) override {
    ++downloads_started;
    if (download_throws) throw std::bad_alloc();
    return std::make_unique<Download>(*this, std::move(on_chunk));
  }

  std::expected<void, update::UpdaterError> install(update::PackageFile package) override {
    auto bytes = package.read_all();
    installed.push_back(bytes ? *bytes : std::string());
    if (on_install) return on_install(installed.back());
    return {};
  }

 private:
  class Download final : public update::PackageDownload {
   public:
    Download(FakeUpdateHandle& handle, std::function<void()> on_chunk)
        : handle_(handle), on_chunk_(std::move(on_chunk)), start_(handle.clock_->now()),
          chunks_(handle.chunks_at.begin(), handle.chunks_at.end()) {}
    ~Download() override {
      if (!done_) ++handle_.downloads_abandoned;
    }

    bool wait_for(Millis limit) override {
      FakeClock& clock = *handle_.clock_;
      const SteadyTime deadline = clock.now() + limit;
      for (;;) {
        std::optional<SteadyTime> chunk;
        if (!chunks_.empty()) chunk = start_ + chunks_.front();
        std::optional<SteadyTime> finish;
        if (handle_.finishes_at) finish = start_ + *handle_.finishes_at;
        if (chunk && *chunk <= deadline && (!finish || *chunk <= *finish)) {
          clock.advance(std::max(Millis{0}, std::chrono::duration_cast<Millis>(*chunk - clock.now())));
          chunks_.pop_front();
          on_chunk_();
          continue;
        }
        if (finish && *finish <= deadline) {
          clock.advance(std::max(Millis{0}, std::chrono::duration_cast<Millis>(*finish - clock.now())));
          done_ = true;
          return true;
        }
        clock.advance(std::chrono::duration_cast<Millis>(deadline - clock.now()));
        return false;
      }
    }

    std::expected<update::PackageFile, update::UpdaterError> take_result() override {
      if (!handle_.download_result) return std::unexpected(handle_.download_result.error());
      return update::PackageFile::holding(std::filesystem::temp_directory_path(), *handle_.download_result);
    }

   private:
    FakeUpdateHandle& handle_;
    std::function<void()> on_chunk_;
    const SteadyTime start_;
    std::deque<Millis> chunks_;
    bool done_ = false;
  };

  std::shared_ptr<FakeClock> clock_;
  std::string version_;
};

class FakeUpdaterService final : public update::UpdaterService {
 public:
  // One answer of a check: a handle (nullptr: no newer release) or a failure.
  using Answer = std::expected<std::shared_ptr<update::UpdateHandle>, update::UpdaterError>;

  std::optional<update::UpdaterError> build_failure;
  bool build_throws = false;  // a fault inside the service
  std::deque<Answer> answers{Answer{nullptr}};

  int builds = 0;
  int checks = 0;
  std::vector<std::chrono::milliseconds> time_limits;
  std::function<void()> last_hook;

  std::expected<std::unique_ptr<update::Updater>, update::UpdaterError>
  build(std::chrono::milliseconds time_limit, std::function<void()> before_exit) override {
    ++builds;
    time_limits.push_back(time_limit);
    last_hook = std::move(before_exit);
    if (build_throws) throw std::runtime_error("updater fault");
    if (build_failure) return std::unexpected(*build_failure);
    return std::make_unique<Updater>(*this);
  }

 private:
  struct Updater final : update::Updater {
    explicit Updater(FakeUpdaterService& service) : service_(service) {}
    std::expected<std::shared_ptr<update::UpdateHandle>, update::UpdaterError> check() override {
      ++service_.checks;
      Answer answer = service_.answers.front();
      if (service_.answers.size() > 1) service_.answers.pop_front();
      return answer;
    }
    FakeUpdaterService& service_;
  };
};

}  // namespace parlowen::testing
