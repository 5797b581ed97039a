// The whole paste into a GTK entry on a real X server: save the user's
// clipboard, put the text there, Ctrl+V, wait for the entry to fetch it,
// restore. Run inside tests/desktop/session.sh:
//   tests/desktop/session.sh build/<preset>/bench/paste/bench_paste
// (the paste target is built with the tests, so not in the release preset)
// The user's clipboard is small (text and HTML) or carries a 3 MB image too,
// which is saved and served back incrementally.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "paste/paste.h"
#include "paste_desktop/paste_target_process.h"
#include "platform/linux/paste_factories.h"
#include "support/test_dir.h"

namespace parlowen {
namespace {

void BM_WholePaste(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display: run inside tests/desktop/session.sh");
    return;
  }
  const bool with_image = state.range(0) != 0;
  const testing::TempDir dir;
  std::vector<std::string> clipboard{};
  auto add = [&](const std::string& target, const std::string& bytes) {
    const auto file = dir / ("clip-" + std::to_string(clipboard.size()));
    testing::write_test_file(file, bytes);
    clipboard.push_back(target + "=" + file.string());
  };
  add("UTF8_STRING", "前にコピーした文");
  add("text/html", "<b>太字</b>");
  if (with_image) {
    std::string image(3'000'000, '\0');
    std::mt19937 random(1);
    for (char& c : image) c = static_cast<char>(random());
    add("image/png", image);
  }
  testing::PasteTargetProcess target(PASTE_TARGET_PROGRAM, "entry", dir / "out", clipboard);
  auto windows = platform_linux::make_x11_window_system();
  if (target.window() == 0 || !windows) {
    state.SkipWithError("the paste target did not come up");
    return;
  }
  std::shared_ptr<WindowSystem> shared_windows = std::move(*windows);
  auto backend = platform_linux::make_x11_paste_backend(shared_windows, system_clock());
  if (!backend) {
    state.SkipWithError("no paste backend");
    return;
  }
  const LogSink previous = set_log_sink([](std::string_view) {});
  std::string want;
  for (auto _ : state) {
    while (shared_windows->foreground_window() != target.window())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto result = paste::paste_with_clipboard(**backend, target.window(), "あ");
    if (result != paste::PasteResult{paste::PasteCode::Pasted}) {
      state.SkipWithError("the paste was held back or failed");
      break;
    }
    want += "あ";
  }
  set_log_sink(previous);
  state.counters["pasted"] = target.text() == want ? 1 : 0;
}
BENCHMARK(BM_WholePaste)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace parlowen
