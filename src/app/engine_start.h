#pragma once
// The dictation engine's start, once at start-up and only with good speech
// models: recogniser, speech gate and silence watcher over the model files,
// the preload of the models on a thread of its own, the pill window, the
// processing parts, the hotkey state, the controller with its thread, and
// the hotkey's registration.
//
//   EngineParts       what the engine start built, for the parts that act
//                     for the controller (the effect runner with its
//                     captures, post-recording pipeline and paste job).
//   EngineServices    the desktop seams and the factory of the effect runner.
//   start_engine      registers EngineReady, hotkey::HotkeyState,
//                     hotkey::GlobalShortcuts, EngineParts and the
//                     controller::Controller with the records.
//
// Threads: start_engine runs on the main thread; the preload runs on a new
// detached thread; the shortcut handler on the shortcut service's thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/engine_records.h"
#include "asr/sherpa_recognizer.h"
#include "asr/warmup.h"
#include "auto_stop/auto_stop.h"
#include "common/clock.h"
#include "common/window_system.h"
#include "controller/controller.h"
#include "controller/thread_spawner.h"
#include "formatting/formatter.h"
#include "home/home_state.h"
#include "hotkey/global_shortcuts.h"
#include "hotkey/hotkey_state.h"
#include "llm_server/chat_client.h"
#include "speech_gate/speech_gate.h"

namespace parlowen::llm_model {
class LlmRuntime;
}

namespace parlowen::app {

// The processing parts handed on to the post-recording pipeline.
struct PipelineContext {
  std::shared_ptr<asr::SpeechRecognizer> recognizer;
  std::shared_ptr<formatting::Formatter> rule_formatter;
  std::shared_ptr<std::atomic<std::uint32_t>> llm_failure_count;  // the home record's
  std::shared_ptr<llm_server::LlmProvider> llm;                   // null without a language-model runtime
  std::optional<std::chrono::seconds> llm_time_limit;             // set exactly when `llm` is
};

struct EngineParts {
  std::filesystem::path resource_folder;
  std::shared_ptr<asr::SherpaRecognizer> recognizer;
  std::shared_ptr<speech_gate::SpeechGate> speech_gate;
  std::shared_ptr<auto_stop::SilenceWatcher> silence_watcher;
  std::shared_ptr<EngineReady> engine_ready;
  PipelineContext pipeline;
  std::shared_ptr<home::HomeState> home;
  std::shared_ptr<hotkey::HotkeyState> hotkey;
  std::shared_ptr<hotkey::GlobalShortcuts> shortcuts;
};

// Builds the controller's effect runner from the engine's parts. Called once,
// on the main thread, before the controller starts.
// It fills services.effects (and, where it has them, the pill, cue player and
// prompt host); an empty effects slot leaves the controller with effects that
// do nothing.
using EffectRunnerFactory =
    std::function<void(const AppHandle& app, const EngineParts& parts, controller::ControllerServices& services)>;

// Loads the models; runs on the preload thread. The default is the
// recogniser's warm-up (asr::recognizer_warmup_thread).
using Preload = std::function<void(const EngineParts& parts, const asr::WarmupHooks& hooks)>;

struct EngineServices {
  std::shared_ptr<hotkey::GlobalShortcuts> shortcuts;    // never null
  std::shared_ptr<WindowSystem> windows;                 // never null
  std::shared_ptr<Clock> clock;                           // never null
  std::shared_ptr<Timer> timer;                           // never null
  std::shared_ptr<controller::ThreadSpawner> threads;     // never null; also starts the preload
  EffectRunnerFactory make_effects;  // none: the controller runs with effects that do nothing
  Preload preload;                   // none: the recogniser's warm-up
};

// The engine start. Fails only when the pill window cannot be created (the
// shell's text); everything registered before that is taken back. Throws
// std::runtime_error when the preload or the controller thread cannot be
// started.
[[nodiscard]] std::expected<void, std::string> start_engine(const AppHandle& app,
                                                            const std::filesystem::path& resource_folder,
                                                            std::shared_ptr<home::HomeState> home,
                                                            std::shared_ptr<llm_model::LlmRuntime> llm,
                                                            const EngineServices& services);

// The global-shortcut handler: an event of the hotkey or of Esc (no
// modifiers) goes to the registered controller; events before the engine
// started, or of other shortcuts, are ignored. Holds the records weakly.
[[nodiscard]] hotkey::ShortcutHandler make_shortcut_handler(const AppHandle& app);

}  // namespace parlowen::app
