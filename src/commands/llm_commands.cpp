// The language-model commands; see llm_commands.h.
#include "commands/llm_commands.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "commands/error_codes.h"
#include "common/log.h"
#include "llm_model/llm_config.h"
#include "llm_model/model_download.h"
#include "settings/settings_store.h"

namespace parlowen::commands {

namespace {

// The settings store a job works on; one registered as absent is an internal
// fault, which the job's guard answers as "unavailable".
settings::SettingsStore& settings_of(const std::shared_ptr<settings::SettingsStore>& store) {
  if (!store) throw std::logic_error("the settings store is registered as absent");
  return *store;
}

// Takes a fresh snapshot on each call, so the switches reflect the settings at that moment. The
// returned function holds a reference, so the store must outlive it.
llm_model::SettingsSource settings_source(const settings::SettingsStore& store) {
  return [&store] {
    const settings::Settings s = store.settings_snapshot();
    return llm_model::LlmSwitches{s.llm_formatting_enabled, s.llm_model_downloaded};
  };
}

void download_llm_model(Call& call) {
  const auto store = call.in.record<settings::SettingsStore>("home");
  const auto llm = call.in.record<llm_model::LlmRuntime>("llm");
  if (!call.in.ok()) return call.fail_inputs();
  // A null pointer while ok() holds means the runtime was registered as absent. That is a state
  // the page is told about, not an input error.
  if (!llm) {
    log_line("LLM 整形の設定を読めていないので、モデルを取得できません");
    return call.reply->error("unavailable");
  }
  // The captured pointers keep the runtime and the store alive for the whole download. settings_of
  // runs inside the job, so its exception ends the job and not this handler.
  auto result = await_blocking(*call.app.runtime, [llm, store, app = call.app] {
    return download_llm_model_blocking(*llm, settings_of(store), app);
  });
  if (!result) {
    log_fmt("モデルの取得が異常終了しました: {}", result.error().text);
    return call.reply->error("unavailable");
  }
  // The outer value says the job finished; the inner one carries the download's own result, whose
  // error is already a page code.
  if (!*result) return call.reply->error(result->error());
  call.reply->ok(nullptr);
}

void cancel_llm_model_download(Call& call) {
  const auto llm = call.in.record<llm_model::LlmRuntime>("llm");
  if (!call.in.ok()) return call.fail_inputs();
  // Raises the flag only while a download is marked busy, so an idle call does not set it. The
  // reply is a success either way and does not wait for the download to stop.
  if (llm && llm->download_busy.load()) llm->download_cancel.exchange(true);
  call.reply->ok(nullptr);
}

void delete_llm_model(Call& call) {
  const auto store = call.in.record<settings::SettingsStore>("home");
  const auto llm = call.in.record<llm_model::LlmRuntime>("llm");
  if (!call.in.ok()) return call.fail_inputs();
  if (!llm) {
    log_line("LLM 整形の設定を読めていないので、部品を削除できません");
    return call.reply->error("unavailable");
  }
  auto result = await_blocking(*call.app.runtime,
                               [llm, store] { return delete_llm_model_blocking(*llm, settings_of(store)); });
  if (!result) {
    log_fmt("部品の削除が異常終了しました: {}", result.error().text);
    return call.reply->error("unavailable");
  }
  if (!*result) return call.reply->error(result->error());
  call.reply->ok(nullptr);
}

// Cancelling only reads and sets flags, so it can run inline. The other two wait for blocking jobs
// and run as tasks.
constexpr auto kCommands = std::to_array<CommandSpec>({
    {"cancel_llm_model_download", CommandKind::Inline, cancel_llm_model_download},
    {"download_llm_model", CommandKind::Task, download_llm_model},
    {"delete_llm_model", CommandKind::Task, delete_llm_model},
});

}  // namespace

std::span<const CommandSpec> llm_command_table() { return kCommands; }

// The order matters: the file is fetched, then the flag is saved, then the server is reconciled
// from the saved settings, then listeners are told. A failure in either of the first two steps
// returns before the later ones.
std::expected<void, std::string> download_llm_model_blocking(llm_model::LlmRuntime& runtime,
                                                             settings::SettingsStore& settings,
                                                             const app::AppHandle& app, std::shared_ptr<Clock> clock) {
  // Both lambdas here capture by reference, which holds because the throttle and the app handle
  // are used only until this function returns.
  llm_model::DownloadProgressThrottle throttle(std::move(clock), [&app](const nlohmann::ordered_json& payload) {
    (void)app.shell->emit_all("llm-model-progress", payload);  // a lost progress event is harmless
  });
  const auto downloaded = llm_model::download_llm_model_file(
      runtime, [&throttle](std::uint64_t so_far, bool known, std::uint64_t total) { throttle(so_far, known, total); });
  if (!downloaded) {
    // The full text goes to the log, while the caller gets only the short code.
    log_line(llm_model::display_text(downloaded.error()));
    return std::unexpected(std::string(llm_model::error_code(downloaded.error())));
  }
  // Saved only after the download succeeded, so a failed or cancelled one does not set the flag.
  // It must also precede the reconcile, which reads this flag through settings_source.
  if (const auto saved = settings.update_llm_model_downloaded(true); !saved)
    return std::unexpected(settings_error_code(saved.error()));
  llm_model::reconcile_llm_runtime(runtime, settings_source(settings));
  settings.notify_settings_changed();
  return {};
}

std::expected<void, std::string> delete_llm_model_blocking(llm_model::LlmRuntime& runtime,
                                                           settings::SettingsStore& settings) {
  // Checked before anything is changed, so a refusal during a download leaves the flags and the
  // server as they were.
  if (runtime.download_busy.load()) return std::unexpected(std::string("busy"));
  // Cleared ahead of the reconcile, which reads the switches afresh and would otherwise still see
  // them on. If the save fails, the server and the files are left untouched.
  if (const auto saved = settings.clear_llm_model_flags(); !saved)
    return std::unexpected(settings_error_code(saved.error()));
  // The server lets go of the model file before it is removed.
  llm_model::reconcile_llm_runtime(runtime, settings_source(settings));
  // The result is kept and not returned at once, because the settings have already changed and
  // their listeners must be notified even when the removal fails.
  const auto deleted = llm_model::delete_llm_model_files(runtime);
  if (!deleted) log_line(llm_model::debug_text(deleted.error()));
  settings.notify_settings_changed();
  // Busy can still come from the removal itself, apart from the check at the top. Any other kind
  // is answered as "storage". The flags stay cleared in both cases.
  if (!deleted)
    return std::unexpected(std::string(deleted.error().kind == llm_model::ModelDeleteError::Kind::Busy ? "busy"
                                                                                                      : "storage"));
  return {};
}

}  // namespace parlowen::commands
