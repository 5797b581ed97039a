// The engine start; see engine_start.h.
#include "app/engine_start.h"

#include <stdexcept>
#include <utility>

#include "app/tray_menu.h"
#include "app/weak_app.h"
#include "common/log.h"
#include "hotkey/accelerator.h"
#include "llm_model/llm_runtime.h"
#include "model_files/model_files.h"

namespace parlowen::app {

namespace {

// The controller's view of the hotkey state.
class HotkeyStateAccess final : public controller::HotkeyAccess {
 public:
  explicit HotkeyStateAccess(std::shared_ptr<hotkey::HotkeyState> state) : state_(std::move(state)) {}
  [[nodiscard]] bool paused() const override { return state_->paused(); }

 private:
  const std::shared_ptr<hotkey::HotkeyState> state_;
};

// The effect runner of a program built without the dictation's effects:
// every transition is taken and nothing is performed, apart from reporting a
// finished recording as not recognised and a paste as failed, so that no job
// waits for ever.
class NoEffects final : public controller::EffectRunner {
 public:
  void execute_actions(controller::Controller& c, std::span<const controller::ControllerAction> actions) override {
    using controller::ActionKind;
    using controller::MessageKind;
    for (const controller::ControllerAction& action : actions) {
      if (action.kind == ActionKind::FinishRecording)
        controller::send_controller_message(
            c, controller::ControllerMessage::with_id(MessageKind::RecognitionFailed, action.id));
      else if (action.kind == ActionKind::StartPaste)
        controller::send_controller_message(c,
                                            controller::ControllerMessage::with_id(MessageKind::PasteFailed, action.id));
    }
  }
  void sync_escape_shortcut(controller::Controller&) override {}
  void sync_pill(controller::Controller&) override {}
  bool show_notice(controller::Controller&, controller::NoticeReason) override { return true; }
  void flush_prompts(controller::Controller&) override {}
};

asr::WarmupHooks warmup_hooks(const AppHandle& app) {
  asr::WarmupHooks hooks;
  hooks.emit_home_updated = [shell = app.shell]() -> std::optional<std::string> {
    if (auto sent = shell->emit_to(kMainWindow, "home-updated", nullptr); !sent) return sent.error();
    return std::nullopt;
  };
  hooks.refresh_tray = [refresher = make_tray_refresher(app)] { refresher->refresh_tray(false); };
  return hooks;
}

// Runs the warm-up's last steps when the preload ended by a fault before
// them, so the engine never stays preparing.
void run_preload(const Preload& preload, const EngineParts& parts, const asr::WarmupHooks& hooks) {
  try {
    preload(parts, hooks);
    return;
  } catch (const std::exception& e) {
    log_fmt("認識モデルの事前読み込みに失敗しました: {}", e.what());
  } catch (...) {
    log_line("認識モデルの事前読み込みに失敗しました: 不明な例外");
  }
  if (parts.engine_ready->ready.exchange(true)) return;
  if (const auto failed = hooks.emit_home_updated(); failed) log_fmt("ホームの更新を知らせられません: {}", *failed);
  hooks.refresh_tray();
}

}  // namespace

std::expected<void, std::string> start_engine(const AppHandle& app, const std::filesystem::path& resource_folder,
                                              std::shared_ptr<home::HomeState> home,
                                              std::shared_ptr<llm_model::LlmRuntime> llm,
                                              const EngineServices& services) {
  EngineParts parts;
  parts.resource_folder = resource_folder;
  parts.recognizer = asr::new_speech_recognizer(model_files::model_file_paths(resource_folder));
  parts.speech_gate = std::make_shared<speech_gate::VadSpeechGate>(model_files::model_file_paths(resource_folder));
  parts.silence_watcher = std::make_shared<auto_stop::SilenceWatcher>(model_files::model_file_paths(resource_folder));
  parts.engine_ready = std::make_shared<EngineReady>();
  parts.home = home;
  parts.shortcuts = services.shortcuts;
  app.records->put(parts.engine_ready);

  Preload preload = services.preload;
  if (!preload)
    preload = [](const EngineParts& p, const asr::WarmupHooks& hooks) {
      asr::recognizer_warmup_thread(*p.recognizer, *p.speech_gate, p.engine_ready->ready, hooks);
    };
  if (!services.threads->spawn([preload, parts, hooks = warmup_hooks(app)] { run_preload(preload, parts, hooks); }))
    throw std::runtime_error("モデルの事前読み込みのスレッドを起動できません");

  if (auto pill = app.shell->create_pill_window(); !pill) {
    app.records->put(std::shared_ptr<EngineReady>());
    return std::unexpected(pill.error());
  }

  parts.pipeline.recognizer = parts.recognizer;
  parts.pipeline.rule_formatter = std::make_shared<formatting::RuleFormatter>();
  parts.pipeline.llm_failure_count = home->llm_failure_count;
  if (llm) {
    parts.pipeline.llm = llm;
    parts.pipeline.llm_time_limit =
        std::chrono::duration_cast<std::chrono::seconds>(llm->generation_time_limit());
  }

  const settings::Settings snapshot = home->settings().settings_snapshot();
  parts.hotkey = std::make_shared<hotkey::HotkeyState>(hotkey::hotkey_from_settings(snapshot.hotkey));
  app.records->put(parts.hotkey);
  app.records->put(parts.shortcuts);
  app.records->put(std::make_shared<EngineParts>(parts));

  controller::ControllerServices controller_services;
  controller_services.clock = services.clock;
  controller_services.timer = services.timer;
  controller_services.threads = services.threads;
  if (services.make_effects) services.make_effects(app, parts, controller_services);
  if (!controller_services.effects) controller_services.effects = std::make_shared<NoEffects>();
  if (!controller_services.pill) controller_services.pill = app.shell->pill_window();
  controller_services.windows = services.windows;
  controller_services.events = app.shell;
  controller_services.tray = make_tray_refresher(app);
  auto controller = controller::start_controller(std::move(controller_services), home,
                                                 std::make_shared<HotkeyStateAccess>(parts.hotkey),
                                                 ready_flag(parts.engine_ready));
  app.records->put(controller);

  hotkey::register_hotkey(*parts.hotkey, *parts.shortcuts);
  return {};
}

hotkey::ShortcutHandler make_shortcut_handler(const AppHandle& app) {
  return [weak = WeakApp(app)](const hotkey::Shortcut& shortcut, hotkey::KeyState state) {
    const AppHandle handle = weak.lock();
    if (!handle.records) return;
    const auto controller = handle.records->get<controller::Controller>();
    const auto hotkey_state = handle.records->get<hotkey::HotkeyState>();
    if (!controller || !hotkey_state) return;
    controller::ShortcutKind kind = controller::ShortcutKind::Other;
    if (shortcut == hotkey_state->accelerator())
      kind = controller::ShortcutKind::Hotkey;
    else if (shortcut == hotkey::Shortcut{0, hotkey::Key::Escape})
      kind = controller::ShortcutKind::Escape;
    controller::on_global_shortcut(controller, kind, state == hotkey::KeyState::Released);
  };
}

}  // namespace parlowen::app
