#pragma once
// The program's one handle on the local language model: the configuration,
// the data folder, the server supervisor, the disk-space probe and the flags
// of the model download. It keeps llama-server running exactly while the
// clean-up is switched on, the model is downloaded and its file is present;
// reconcile_llm_runtime re-applies that decision whenever one of these facts
// may have changed.
//
// Threads: shared by reference count between the start-up hook, the
// pipeline, the tray and the page commands; every member is safe to use from
// any thread. Locks: runtime_mutex (reconcile only), then the supervisor's
// own locks (see llm_server/llm_supervisor.h).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "llm_model/disk_space.h"
#include "llm_model/llm_config.h"
#include "llm_server/chat_client.h"
#include "llm_server/llm_launch.h"
#include "llm_server/llm_supervisor.h"

namespace parlowen::llm_model {

// The two settings the decision reads.
struct LlmSwitches {
  bool llm_formatting_enabled = false;
  bool llm_model_downloaded = false;
};
// Reads the current settings (callers pass one over the settings store's snapshot).
using SettingsSource = std::function<LlmSwitches()>;

class LlmRuntime final : public llm_server::LlmProvider {
 public:
  LlmRuntime(LlmConfig config, std::filesystem::path data_folder, std::shared_ptr<llm_server::LlmServerControl> control,
             std::shared_ptr<DiskSpaceProbe> disk_space);

  [[nodiscard]] const LlmConfig& config() const { return config_; }
  [[nodiscard]] const std::filesystem::path& data_folder() const { return data_folder_; }
  [[nodiscard]] llm_server::LlmServerControl& control() const { return *control_; }
  [[nodiscard]] DiskSpaceProbe& disk_space() const { return *disk_space_; }

  // A client for the running server, or nullptr unless the supervisor's state
  // is running. The pipeline asks once per dictation. Any thread.
  [[nodiscard]] std::shared_ptr<llm_server::ChatClient> llm_client_if_running() const override;
  // The configured limit of one clean-up request (saturating).
  [[nodiscard]] std::chrono::milliseconds generation_time_limit() const;

  std::mutex runtime_mutex;                 // serialises reconcile_llm_runtime
  std::atomic<bool> download_busy{false};   // true while a model download runs
  std::atomic<bool> download_cancel{false}; // set to cancel the running download
  // Off only in tests whose loopback server speaks plain http; the program's
  // model download speaks https alone. Read when a download starts.
  std::atomic<bool> download_https_only{true};

 private:
  const LlmConfig config_;
  const std::filesystem::path data_folder_;
  const std::shared_ptr<llm_server::LlmServerControl> control_;
  const std::shared_ptr<DiskSpaceProbe> disk_space_;
};

// What the production runtime needs beyond the configuration. `warm_up` sends
// the warm-up request to a fresh server: llm_server::chat_warm_up over the
// clean-up pass's request for its sample sentence, with a 30 s limit.
struct RuntimeOptions {
  llm_server::WarmUp warm_up;
  llm_server::StateCallback on_state;
  std::shared_ptr<Clock> clock = system_clock();
  std::shared_ptr<DiskSpaceProbe> disk_space = statvfs_disk_space_probe();
};

// The launch settings derived from the configuration: {runtime folder}/llama-server,
// the model file, 120 s to start, llm_thread_count() threads, the runtime files.
[[nodiscard]] llm_server::LaunchSettings launch_settings_for(const LlmConfig& config,
                                                             const std::filesystem::path& resource_folder,
                                                             const std::filesystem::path& data_folder,
                                                             llm_server::WarmUp warm_up, std::shared_ptr<Clock> clock);

// Builds the runtime with a supervisor over launch_llm_server; starts no thread.
[[nodiscard]] std::shared_ptr<LlmRuntime> new_llm_runtime(LlmConfig config, const std::filesystem::path& resource_folder,
                                                          const std::filesystem::path& data_folder, RuntimeOptions options);

// True when {data folder}/llm/{fileName} is a regular file (links followed)
// of exactly the configured size. The digest is not computed. Never fails.
[[nodiscard]] bool llm_model_present(const std::filesystem::path& data_folder, const LlmConfig& config);

// Under the runtime lock: starts the supervisor when the clean-up is enabled,
// the model is downloaded and present, and stops it otherwise (stop waits for
// the server to end).
void reconcile_llm_runtime(LlmRuntime& runtime, const SettingsSource& settings);

}  // namespace parlowen::llm_model
