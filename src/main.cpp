// Process entry: the desktop shell with the program's start-up hook, wired to
// the Linux back ends of the core's seams.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/stores.h"
#include "app/tray_menu.h"
#include "audio/recording_buffer.h"
#include "commands/microphone_commands.h"
#include "commands/prompt_commands.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/trace.h"
#include "controller/dictation_stores.h"
#include "controller/edit_prompts.h"
#include "controller/effect_runner.h"
#include "controller/paste_job.h"
#include "controller/speech_hooks.h"
#include "controller/thread_spawner.h"
#include "data_location/data_folder.h"
#include "echo_cancel/echo_canceller.h"
#include "llm_model/llm_runtime.h"
#include "pipeline/post_recording.h"
#include "platform/linux/app_main.h"
#include "platform/linux/atspi_field_reader.h"
#include "platform/linux/factories.h"
#include "platform/linux/paste_factories.h"
#include "platform/linux/pulse/pulse_audio.h"
#include "update/feed_updater.h"
#include "update/http_fetch.h"
#include "update/install_layout.h"
#include "update/package_install.h"
#include "update/update_watch.h"

namespace {

using namespace parlowen;

// Global shortcuts where the X display cannot be reached: every registration
// fails, so the hotkey reads as not registered.
class NoGlobalShortcuts final : public hotkey::GlobalShortcuts {
 public:
  std::expected<void, hotkey::ShortcutError> register_shortcut(const hotkey::Shortcut&) override {
    return std::unexpected(hotkey::ShortcutError::Disconnected);
  }
  std::expected<void, hotkey::ShortcutError> unregister_shortcut(const hotkey::Shortcut&) override {
    return std::unexpected(hotkey::ShortcutError::NotRegistered);
  }
};

// The window system where the X display cannot be reached: no window is ever
// in front, exists or is minimised, and no modifier is held.
class NoWindowSystem final : public WindowSystem {
 public:
  WindowHandle foreground_window() override { return kNoWindow; }
  bool window_exists(WindowHandle) override { return false; }
  void activate_window(WindowHandle) override {}
  bool is_minimized(WindowHandle) override { return false; }
  bool modifier_keys_held() override { return false; }
};

// The paste where the X display has no paste back end: every paste fails, so
// a finished dictation ends as "paste-failed" with its text in the history.
class NoPasteSequences final : public controller::PasteSequences {
 public:
  paste::PasteResult paste(std::optional<WindowHandle>, std::string_view) override { return failed(); }
  paste::PasteResult repaste(WindowHandle, std::string_view) override { return failed(); }

 private:
  static paste::PasteResult failed() {
    return std::unexpected(paste::PasteError{paste::PasteError::Kind::Clipboard, "no X display"});
  }
};

// The paste through the X11 clipboard, or the failing one without an X display.
std::shared_ptr<controller::PasteSequences> paste_sequences(const std::shared_ptr<WindowSystem>& windows,
                                                            const std::shared_ptr<Clock>& clock) {
  if (windows) {
    if (auto backend = platform_linux::make_x11_paste_backend(windows, clock))
      return controller::make_paste_sequences(std::shared_ptr<paste::PasteBackend>(std::move(*backend)));
  }
  log_line("貼り付けの部品を用意できません");
  return std::make_shared<NoPasteSequences>();
}

// The page's prompt and re-paste commands, carried out by the edit prompts and
// the paste job of the running engine.
class EnginePromptActions final : public commands::PromptActions {
 public:
  EnginePromptActions(std::shared_ptr<controller::EditPrompts> prompts,
                      std::shared_ptr<controller::DictationPasteJob> paste)
      : prompts_(std::move(prompts)), paste_(std::move(paste)) {}
  void register_prompt(controller::Controller& c, std::uint64_t id) override { prompts_->register_prompt(c, id); }
  void dismiss_prompt(controller::Controller& c, std::uint64_t id) override { prompts_->dismiss_prompt(c, id); }
  void hover_prompt(controller::Controller& c, std::uint64_t id, bool inside) override {
    prompts_->hover_prompt(c, id, inside);
  }
  commands::PasteOutcome repaste_latest_result(controller::Controller& c) override {
    return paste_->repaste_latest_result(c);
  }

 private:
  const std::shared_ptr<controller::EditPrompts> prompts_;
  const std::shared_ptr<controller::DictationPasteJob> paste_;
};

// The dictation's effects on the real desktop: captures from PulseAudio with
// the WebRTC echo canceller, cues, the post-recording pipeline, the paste
// through the X11 clipboard and the edit prompts over AT-SPI.
app::EffectRunnerFactory make_effects(std::shared_ptr<WindowSystem> windows) {
  return [windows](const app::AppHandle& app, const app::EngineParts& parts, controller::ControllerServices& out) {
    // The stores, as the dictation sees them.
    auto dictionary = app.records->get<dictionary::DictionaryStore>();
    auto history = app.records->get<history::HistoryStore>();
    if (!dictionary || !history) return;
    auto stores = controller::make_dictation_stores(history, dictionary);

    // The post-recording pipeline over the engine's recogniser, gate and formatters.
    pipeline::PipelineContext context;
    context.recognizer = parts.pipeline.recognizer;
    context.speech_gate = parts.speech_gate;
    context.stores = stores;
    context.rule_formatter = parts.pipeline.rule_formatter;
    context.failure_counter = parts.pipeline.llm_failure_count;
    if (parts.pipeline.llm && parts.pipeline.llm_time_limit)
      context.llm = pipeline::LlmPart{parts.pipeline.llm, *parts.pipeline.llm_time_limit};

    // The effect runner: captures from PulseAudio with the echo canceller, the
    // speech hooks, Esc, the pipeline and the paste job.
    audio::CaptureServices capture{platform_linux::make_pulse_audio_system(), audio::new_recording_buffer, out.clock};
    auto canceller = std::make_shared<echo_cancel::SharedEchoCanceller>(platform_linux::create_webrtc_echo_canceller);
    auto paste = std::make_shared<controller::DictationPasteJob>(paste_sequences(windows, out.clock), stores);
    controller::EffectServices effects;
    effects.captures = controller::make_capture_starter(std::move(capture), std::move(canceller));
    effects.stores = stores;
    effects.speech = controller::make_speech_hooks(parts.pipeline.recognizer, parts.silence_watcher,
                                                   std::make_shared<app::DictionaryStoreAccess>(dictionary), out.clock);
    effects.shortcuts = parts.shortcuts;
    effects.post_recording = std::make_shared<pipeline::DictationPipeline>(std::move(context));
    effects.paste = paste;
    out.effects = std::make_shared<controller::DictationEffects>(std::move(effects));
    out.cues = platform_linux::make_pulse_cue_player();

    // The correction prompts over AT-SPI, the controller's one prompt host,
    // and the page's prompt answers and re-paste.
    auto prompts = std::make_shared<controller::EditPrompts>(stores, [] { return platform_linux::make_atspi_field_reader(); });
    out.prompts = prompts;
    app.records->put(std::shared_ptr<commands::PromptActions>(std::make_shared<EnginePromptActions>(prompts, paste)));

    // The tray's re-paste holds the dispatch lock through a whole paste: it
    // runs on the blocking pool, never on the main thread that drives the tray.
    app.records->put(std::make_shared<app::RepasteHook>(app::RepasteHook{
        [paste, runtime = app.runtime](controller::Controller& c) {
          auto job = [paste, controller = c.shared_from_this()] { (void)paste->repaste_latest_result(*controller); };
          if (runtime)
            runtime->spawn_blocking(std::move(job));
          else if (!c.services.threads->spawn(std::move(job)))
            log_line("貼り直しを始められません");
        }}));
  };
}

// The package version; a test build of the update carries its own.
std::string program_version() {
#ifdef PARLOWEN_TEST_VERSION
  return PARLOWEN_TEST_VERSION;
#else
  return PARLOWEN_VERSION;
#endif
}

// The updater of this build, or null when it was built without a feed
// address (then nothing is checked and no failure is shown). Logs when the
// program does not run from the install layout: an update would be refused.
std::shared_ptr<update::UpdaterService> make_updater(const std::string& version) {
  auto layout = update::running_install_layout(version);
  if (!layout) log_fmt("インストール先から動いていないので、更新は入れられません: {}", update::display_text(layout.error()));
  update::UpdateConfig config = update::build_time_update_config(version, std::move(layout));
#ifdef PARLOWEN_UPDATE_TEST_BUILD
  // A build for the update's desktop test: the test key is built in, the
  // loopback feed and its certificate authority come from the environment.
  config.public_key = PARLOWEN_TEST_UPDATE_PUBLIC_KEY;
  if (const char* feed = std::getenv("PARLOWEN_TEST_UPDATE_FEED")) config.feed_url = feed;
  if (const char* ca = std::getenv("PARLOWEN_TEST_UPDATE_CA")) config.ca_file = ca;
#endif
  if (config.feed_url.empty()) return nullptr;
  return update::make_feed_updater_service(std::move(config), update::make_http_fetcher(),
                                           update::make_process_control());
}

std::expected<void, std::string> setup(const app::AppHandle& app) {
  app::StartupServices services;

  // The desktop: global shortcuts and the window system from the X display,
  // or stand-ins that refuse everything when it cannot be reached.
  std::shared_ptr<hotkey::GlobalShortcuts> shortcuts;
  if (auto x11 = platform_linux::make_x11_global_shortcuts(app::make_shortcut_handler(app)); x11)
    shortcuts = std::move(*x11);
  else
    shortcuts = std::make_shared<NoGlobalShortcuts>();
  std::shared_ptr<WindowSystem> windows;
  if (auto x11 = platform_linux::make_x11_window_system(); x11) windows = std::move(*x11);

  // The dictation engine: its desktop seams, clock, timer and threads, and the
  // factory of its effects.
  services.engine.shortcuts = std::move(shortcuts);
  services.engine.make_effects = make_effects(windows);
  services.engine.windows = windows ? windows : std::make_shared<NoWindowSystem>();
  services.engine.clock = system_clock();
  services.engine.timer = make_thread_timer();
  services.engine.threads = controller::system_thread_spawner();

  // The tray: its indicator and the refresher the controller and the commands use.
  services.tray = platform_linux::make_tray_indicator({});
  app.records->put(std::shared_ptr<controller::TrayRefresher>(app::make_tray_refresher(app)));

  // The microphone commands' audio, outside any dictation.
  app.records->put(std::shared_ptr<commands::AudioAccess>(std::make_shared<commands::SystemAudio>(
      audio::CaptureServices{platform_linux::make_pulse_audio_system(), audio::new_recording_buffer, system_clock()})));

  // The stores' data folder, the language-model clean-up and the updater.
  services.data_folder = []() -> std::expected<std::filesystem::path, std::string> {
    auto folder = data_location::resolve_data_folder();
    if (!folder) return std::unexpected(std::string(data_location::display_text(folder.error())));
    return *folder;
  };
#ifdef PARLOWEN_PLAIN_HTTP_MODEL_TEST_BUILD
  // A build for the clean-up's desktop test, whose loopback stand-in for the
  // model's address speaks plain http.
  services.init_llm = [](const app::AppHandle& handle, const std::filesystem::path& resources,
                         const std::filesystem::path& data, const std::shared_ptr<home::HomeState>& home) {
    auto runtime = app::init_llm_formatting(handle, resources, data, home);
    if (runtime) runtime->download_https_only = false;
    return runtime;
  };
#else
  services.init_llm = app::init_llm_formatting;
#endif
  services.updater = make_updater(app.shell->package_version());
  return app::setup_app(app, services);
}

}  // namespace

int main(int argc, char** argv) {
  // The watch over a version this program's update has just installed: a
  // small process of its own, before anything of the desktop program starts.
  if (argc > 1 && argv[1] == parlowen::update::kWatchUpdateOption)
    return parlowen::update::run_update_watch(std::vector<std::string>(argv, argv + argc));
  // The benchmark of the real program reads its timeline from here.
  if (const char* trace = std::getenv("PARLOWEN_TRACE"); trace != nullptr && *trace != '\0')
    (void)parlowen::open_trace(trace);
  parlowen::platform_linux::run_app(argc, argv, setup, program_version());
}
