// The language-model runtime and its reconcile; see llm_runtime.h.
#include "llm_model/llm_runtime.h"

#include <limits>
#include <system_error>

#include "llm_server/local_server_client.h"

namespace parlowen::llm_model {

// Builds the runtime and decides whether the model server should run. new_llm_runtime turns the
// configuration into launch settings, stores them in a launcher and hands that to the supervisor;
// reconcile_llm_runtime later starts or stops the supervisor from the current settings and the
// model file. The configuration and folder are fixed at construction and read without a lock.
LlmRuntime::LlmRuntime(LlmConfig config, std::filesystem::path data_folder,
                       std::shared_ptr<llm_server::LlmServerControl> control, std::shared_ptr<DiskSpaceProbe> disk_space)
    : config_(std::move(config)),
      data_folder_(std::move(data_folder)),
      control_(std::move(control)),
      disk_space_(std::move(disk_space)) {}

// Builds a new client from a snapshot of the server's state, so the server may already have
// stopped when the client is used.
std::shared_ptr<llm_server::ChatClient> LlmRuntime::llm_client_if_running() const {
  const auto server = control_->current_server_info();
  if (!server) return nullptr;
  return llm_server::make_chat_client(*server);
}

std::chrono::milliseconds LlmRuntime::generation_time_limit() const {
  // The clamp comes before the conversion, since seconds times 1000 could overflow the counter.
  // With a 64-bit counter the cap is 9223372036854775 s, which is also what a configured 2^64-1
  // yields.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000;
  return std::chrono::seconds(std::min(config_.generation_timeout_seconds, kMaxSeconds));
}

llm_server::LaunchSettings launch_settings_for(const LlmConfig& config, const std::filesystem::path& resource_folder,
                                               const std::filesystem::path& data_folder, llm_server::WarmUp warm_up,
                                               std::shared_ptr<Clock> clock) {
  llm_server::LaunchSettings s;
  s.server_program = server_program_path(resource_folder, config);
  s.model_file = model_file_path(data_folder, config);
  s.startup_limit = std::chrono::seconds(120);
  s.threads = llm_server::llm_thread_count();
  s.threads_batch = s.threads;
  s.runtime_folder = runtime_folder(resource_folder, config);
  for (const auto& f : config.runtime.files) s.runtime_files.push_back({f.name, f.sha256});
  s.warm_up = std::move(warm_up);
  s.clock = std::move(clock);
  return s;
}

std::shared_ptr<LlmRuntime> new_llm_runtime(LlmConfig config, const std::filesystem::path& resource_folder,
                                            const std::filesystem::path& data_folder, RuntimeOptions options) {
  // Must come before `config` is moved into the runtime below. The clock is copied here because
  // the supervisor takes the original.
  auto settings = launch_settings_for(config, resource_folder, data_folder, std::move(options.warm_up), options.clock);
  // The launcher owns its settings, so it can be called for each start without referring back to
  // the runtime.
  auto launcher = [settings = std::move(settings)](const std::atomic<bool>& stop) {
    return llm_server::launch_llm_server(settings, stop);
  };
  auto control = std::make_shared<llm_server::LlmServerControl>(std::move(launcher), std::move(options.on_state),
                                                                std::move(options.clock));
  return std::make_shared<LlmRuntime>(std::move(config), data_folder, std::move(control), std::move(options.disk_space));
}

bool llm_model_present(const std::filesystem::path& data_folder, const LlmConfig& config) {
  std::error_code ec;
  const auto path = model_file_path(data_folder, config);
  // The error_code overloads turn a missing or unreadable path into false and not an exception.
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size == config.model.bytes;
}

void reconcile_llm_runtime(LlmRuntime& runtime, const SettingsSource& settings) {
  // Locked before the settings are read, so a call that waited decides on current values and
  // cannot apply a stale decision over a newer one. The mutex is not recursive: `settings` must
  // not call back into this function.
  std::lock_guard lock(runtime.runtime_mutex);
  const LlmSwitches s = settings();
  // The file test comes last, so the disk is looked at only when both switches are on.
  if (s.llm_formatting_enabled && s.llm_model_downloaded && llm_model_present(runtime.data_folder(), runtime.config()))
    runtime.control().start_llm_supervisor();
  else
    runtime.control().stop_llm_server();
}

}  // namespace parlowen::llm_model
