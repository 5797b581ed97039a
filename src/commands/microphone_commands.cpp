// set_microphone and test_microphone; see microphone_commands.h.
#include "commands/microphone_commands.h"

#include <array>

#include "audio/input_devices.h"
#include "commands/error_codes.h"
#include "commands/home_commands.h"
#include "common/log.h"
#include "controller/controller.h"
#include "home/home_state.h"
#include "settings/settings_store.h"

namespace parlowen::commands {

// Saves the chosen microphone name and runs a short test recording, both as page commands that
// answer through the call's reply. A test goes through AudioAccess, which SystemAudio implements
// on the audio capture services, in a job on the blocking pool while the command waits. The flag
// in MicTestState is taken before the job starts and given back through TestFlagHold, so a second
// test asked for meanwhile is answered "busy".
std::expected<std::vector<std::string>, audio::RecorderError> SystemAudio::input_device_names() {
  return audio::list_input_device_names(*services_.audio);
}

std::expected<audio::MicrophoneTestResult, audio::RecorderError> SystemAudio::microphone_test(
    const std::optional<std::string>& name) {
  return audio::run_microphone_test(services_, name);
}

nlohmann::ordered_json microphone_test_json(const audio::MicrophoneTestResult& result) {
  return nlohmann::ordered_json{{"levels", result.levels}, {"silent", result.silent}};
}

namespace {

void set_microphone(Call& call) {
  auto name = call.in.optional_text("name");
  const auto store = store_input<settings::SettingsStore>(call.in);
  // Both inputs are read before this check; name and store may be dereferenced only after it.
  if (!call.in.ok()) return call.fail_inputs();
  if (const auto saved = store->update_microphone_name(std::move(*name)); !saved)
    return call.reply->error(settings_error_code(saved.error()));
  call.reply->ok(nullptr);
}

// One test's hold on the test flag, given back exactly once: by the job's
// guard when the job ends, or by the command when the job never ran. Once
// given back the flag may belong to the next test, which a second clear
// would free while it runs.
class TestFlagHold {
 public:
  explicit TestFlagHold(std::shared_ptr<MicTestState> state) : state_(std::move(state)) {}
  void release() {
    if (!released_.exchange(true)) state_->running.store(false);
  }

 private:
  const std::shared_ptr<MicTestState> state_;
  std::atomic<bool> released_{false};
};

struct TestFlagGuard {
  std::shared_ptr<TestFlagHold> hold;
  ~TestFlagGuard() { hold->release(); }
};

void test_microphone(Call& call) {
  call.in.record<home::HomeState>("home");
  const auto test = call.in.record<MicTestState>("test");
  const auto store = store_input<settings::SettingsStore>(call.in);
  const auto audio = call.in.record<AudioAccess>("audio");
  if (!call.in.ok()) return call.fail_inputs();

  // Without a controller record the test goes on. This check comes before the flag is taken, so
  // its early return has nothing to give back.
  if (const auto controller = call.app.records->get<controller::Controller>();
      controller && controller::is_recording(*controller))
    return call.reply->error("busy");
  // Reads and sets in one step: of two calls arriving together, one sees false and goes on, the
  // other sees true and stops.
  if (test->running.exchange(true)) return call.reply->error("busy");

  const auto hold = std::make_shared<TestFlagHold>(test);
  const std::optional<std::string> name = store->settings_snapshot().microphone_name;
  auto result = await_blocking(*call.app.runtime, [hold, audio, name] {
    // Lives inside the job, so the flag is cleared after the recording ends, also when it ends by
    // an exception.
    const TestFlagGuard guard{hold};
    return audio->microphone_test(name);
  });
  // The outer result tells whether the job finished; the inner one, checked next, is the
  // recorder's own.
  if (!result) {
    hold->release();
    log_fmt("マイクのテストが異常終了しました: {}", result.error().text);
    return call.reply->error("open");
  }
  if (!*result) {
    log_line(audio::display_text(result->error()));
    return call.reply->error(result->error().kind == audio::RecorderErrorKind::NoInputDevice ? "no-device" : "open");
  }
  call.reply->ok(microphone_test_json(**result));
}

constexpr auto kCommands = std::to_array<CommandSpec>({
    {"set_microphone", CommandKind::Task, set_microphone},
    {"test_microphone", CommandKind::Task, test_microphone},
});

}  // namespace

std::span<const CommandSpec> microphone_command_table() { return kCommands; }

}  // namespace parlowen::commands
