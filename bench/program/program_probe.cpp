// Dictates into a GTK entry with the real program, as a user would, and times
// each dictation from outside and by the program's own timeline
// (PARLOWEN_TRACE). Each start of the program is followed by DICTATIONS
// dictations: the hotkey with XTest, speech through the virtual microphone,
// the hotkey again, until the entry shows the text. Every dictation gets one
// line; the end gives each figure's median with min and max, for the first
// dictation after a start, the later ones and those after an idle wait apart.
//
// With IDLE seconds, the main window is closed into a stand-in tray once the
// program is ready (as a user has it while dictating into other programs),
// and after its DICTATIONS each start waits IDLE seconds with the pill hidden
// before each of AFTER_IDLE more dictations (1 unless given): the pill's first
// show after a long rest in the tray.
//
// Usage, on a desktop session (tests/desktop/session.sh):
//   bench_program_probe PROGRAM STARTS DICTATIONS [IDLE [AFTER_IDLE]]
// PROGRAM is the parlowen executable beside resources with speech models
// (bench/program/program_bench.sh installs a release build with the stand-in
// models and runs this).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/program_desktop.h"
#include "desktop/test_display.h"
#include "paste_desktop/paste_target_process.h"
#include "support/test_dir.h"

// After the test headers: Xlib's macros would break gtest's.
#include "program/program_watch.h"

namespace parlowen::bench {
namespace {

using namespace std::chrono_literals;
using testing::PasteTargetProcess;
using testing::Program;

double ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// When a dictation comes: the first after a start, right after another
// one, or after an idle wait.
enum class Kind { First, Later, AfterIdle };

// One dictation's figures in ms; a figure not reached is absent.
struct Dictation {
  Kind kind = Kind::Later;
  std::map<std::string, double> figures;
  std::vector<std::pair<std::string, double>> path;  // second press → text, step by step
  std::vector<std::string> chunks;  // the first chunks the echo loop saw: stream:samples@ms after the press
};

void add(Dictation& d, const std::string& name, Clock::time_point from, std::optional<Clock::time_point> to) {
  if (to) d.figures[name] = ms(from, *to);
}

// The interval between two steps of the timeline in [from, to].
std::optional<double> span(const std::vector<Step>& steps, const std::string& a, const std::string& b) {
  std::optional<Clock::time_point> start, end;
  for (const Step& s : steps) {
    if (!start && s.name == a) start = s.at;
    if (start && !end && s.name == b) end = s.at;
  }
  if (!start || !end) return std::nullopt;
  return ms(*start, *end);
}

struct Probe {
  std::filesystem::path program;
  std::filesystem::path speech;
  std::filesystem::path target_program;
  testing::TempDir home;
  testing::TestDisplay keys;
  Screen screen;

  void press_hotkey_at(Clock::time_point& pressed) {
    keys.press("Control_L");
    keys.press("Shift_L");
    pressed = Clock::now();
    keys.press("space");
    keys.release("space");
    keys.release("Shift_L");
    keys.release("Control_L");
  }

  // One dictation into a fresh GTK entry; false when a step did not happen.
  bool dictate(Program& p, Timeline& timeline, int serial, Dictation& d) {
    PasteTargetProcess target(target_program.string(), "entry", home.path() / ("target-" + std::to_string(serial)), {});
    if (target.window() == 0) return std::fputs("the target did not come up\n", stderr), false;
    const auto deadline = Clock::now() + 10s;
    while (screen.active() != target.window() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(500ms);  // the user looks at the field before pressing

    Clock::time_point press1;
    press_hotkey_at(press1);
    Window pill = 0;
    std::optional<Clock::time_point> mapped, painted;
    while ((!mapped || !painted) && ms(press1, Clock::now()) < 5000) {
      if (pill == 0) pill = screen.find(testing::kPillTitle, p.pid());
      const auto now = Clock::now();
      if (!mapped && screen.viewable(pill)) mapped = now;
      if (mapped && !painted && screen.painted(pill)) painted = now;
      if (!painted) std::this_thread::sleep_for(500us);
    }
    const auto first_sample = timeline.wait_for("first-sample", press1, 5s);
    if (!first_sample) return std::fputs("no recording started after one press\n", stderr), false;
    add(d, "press_to_first_sample", press1, first_sample);
    add(d, "press_to_pill_mapped", press1, mapped);
    add(d, "press_to_pill_painted", press1, painted);
    if (mapped && painted) add(d, "pill_map_to_paint", *mapped, painted);
    for (const char* step : {"hotkey", "capture-start", "streams-open", "streams-flowing", "capture-started",
                             "pill-placed", "pill-show", "pill-fenced", "pill-seen"})
      add(d, std::string("press_to_") + step, press1, timeline.first(step, press1));
    // The echo loop notes the first chunks of each stream with their sizes.
    for (const Step& s : timeline.between(press1, first_sample.value_or(press1))) {
      if (s.name != "microphone-chunk" && s.name != "loopback-chunk") continue;
      char text[64];
      std::snprintf(text, sizeof text, "%s:%llu@%.1f", s.name == "microphone-chunk" ? "mic" : "loopback",
                    static_cast<unsigned long long>(s.id), ms(press1, s.at));
      d.chunks.emplace_back(text);
    }

    testing::play_into_microphone(speech);

    Clock::time_point press2;
    press_hotkey_at(press2);
    std::optional<Clock::time_point> text;
    while (!text && ms(press2, Clock::now()) < 10000) {
      if (target.text() == "Kit") text = Clock::now();
      else std::this_thread::sleep_for(500us);
    }
    if (!text) return std::fprintf(stderr, "no text in the field: '%s'\n", target.text().c_str()), false;
    if (!timeline.wait_for("paste-end", press2, 5s)) return std::fputs("the paste job did not end\n", stderr), false;
    add(d, "press2_to_text", press2, text);

    // The path from the second press to the text, step by step.
    std::vector<Step> steps = timeline.between(press2, *text);
    steps.insert(steps.begin(), Step{press2, "press", 0});
    steps.push_back(Step{*text, "text", 0});
    for (std::size_t i = 1; i < steps.size(); ++i)
      d.path.emplace_back(steps[i - 1].name + ">" + steps[i].name, ms(steps[i - 1].at, steps[i].at));
    const std::vector<Step> all = timeline.between(press2, *text + 1s);
    const double tail = span(all, "finish", "tail-end").value_or(0);
    const double recognition = span(all, "recognition-start", "recognition-end").value_or(0);
    d.figures["tail"] = tail;
    d.figures["recognition"] = recognition;
    if (auto gate = span(all, "gate-start", "gate-end")) d.figures["gate_pass"] = *gate;
    d.figures["own"] = d.figures["press2_to_text"] - tail - recognition;

    // The pill goes once the job is done; then the next dictation.
    const auto gone = Clock::now() + 10s;
    while (screen.viewable(screen.find(testing::kPillTitle, p.pid())) && Clock::now() < gone)
      std::this_thread::sleep_for(10ms);
    return true;
  }
};

double median(std::vector<double> v) {
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string summary(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%.1f (%.1f-%.1f) n=%zu", median(v), *std::ranges::min_element(v),
                *std::ranges::max_element(v), v.size());
  return text;
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PROGRAM STARTS DICTATIONS [IDLE [AFTER_IDLE]]\n", argv[0]);
    return 2;
  }
  if (std::getenv("PARLOWEN_DESKTOP_SESSION") == nullptr) {
    std::fputs("run inside tests/desktop/session.sh\n", stderr);
    return 77;
  }
  Probe probe{argv[1], {}, PASTE_TARGET_PROGRAM, {}, {}, {}};
  const int starts = std::max(1, std::atoi(argv[2]));
  const int per_start = std::max(1, std::atoi(argv[3]));
  const int idle = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
  const int after_idle = idle == 0 ? 0 : argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  probe.speech = probe.home.path() / "speech.wav";
  const std::string say =
      "espeak-ng -v en -w '" + probe.speech.string() + "' 'hello, this is a voice typing test' >/dev/null";
  if (std::system(say.c_str()) != 0 || !probe.screen.open()) return 2;
  const auto trace = probe.home.path() / "trace.txt";
  ::setenv("PARLOWEN_TRACE", trace.c_str(), 1);
  Timeline timeline(trace);

  std::vector<std::string> loads{loadavg()};
  std::vector<Dictation> done;
  int serial = 0;
  bool failed = false;
  // The tray the main window closes into; made before the program starts,
  // so its icon finds it.
  std::optional<testing::TrayPanel> panel;
  if (idle > 0) panel.emplace();
  for (int s = 0; s < starts && !failed; ++s) {
    Program program(probe.program, probe.home.path() / ("start-" + std::to_string(s)));
    const auto started = Clock::now();
    program.start();
    // Ready: the models are loaded and the main window a start shows is up
    // (it takes the focus once painted); the user then closes it.
    Window main = 0;
    const bool ready = timeline.wait_for("engine-ready", started, 60s).has_value() &&
                       testing::eventually(
                           [&] {
                             main = probe.screen.find(testing::kMainTitle, program.pid());
                             return probe.screen.viewable(main);
                           },
                           60s);
    if (!ready) {
      std::fprintf(stderr, "the program did not get ready:\n%s\n", program.log().c_str());
      return 1;
    }
    if (idle > 0) {
      probe.screen.close(main);
      if (!testing::eventually([&] { return !probe.screen.viewable(main); }, 10s) || !program.running()) {
        std::fprintf(stderr, "the main window did not close into the tray:\n%s\n", program.log().c_str());
        return 1;
      }
    }
    for (int k = 0; k < per_start + after_idle; ++k) {
      Dictation d;
      d.kind = k == 0 ? Kind::First : k < per_start ? Kind::Later : Kind::AfterIdle;
      // The pill has gone with the dictation before; the program rests.
      if (d.kind == Kind::AfterIdle) std::this_thread::sleep_for(std::chrono::seconds(idle));
      if (!probe.dictate(program, timeline, ++serial, d)) {
        std::fprintf(stderr, "dictation %d failed; the program's log:\n%s\n", serial, program.log().c_str());
        failed = true;
        break;
      }
      std::printf("dictation %2d (%s):", serial,
                  d.kind == Kind::First ? "first" : d.kind == Kind::Later ? "later" : "after idle");
      for (const auto& [name, value] : d.figures) std::printf(" %s=%.1f", name.c_str(), value);
      std::printf("\n  chunks before the first sample:");
      for (const std::string& c : d.chunks) std::printf(" %s", c.c_str());
      std::printf("\n  path:");
      for (const auto& [name, value] : d.path) std::printf(" %s=%.1f", name.c_str(), value);
      std::printf("\n");
      std::fflush(stdout);
      done.push_back(std::move(d));
    }
    loads.push_back(loadavg());
  }

  std::map<Kind, std::map<std::string, std::vector<double>>> by_kind;
  std::map<std::string, std::vector<double>> path;
  for (const Dictation& d : done) {
    for (const auto& [name, value] : d.figures) by_kind[d.kind][name].push_back(value);
    for (const auto& [name, value] : d.path) path[name].push_back(value);
  }
  std::printf("\nmedian (min-max) in ms over %zu dictations in %d starts", done.size(), starts);
  if (idle > 0) std::printf(", the main window in the tray, %d s idle before each dictation after idle", idle);
  std::printf("\n%-28s %-30s %-30s %-30s\n", "figure", "first after a start", "later", idle > 0 ? "after idle" : "");
  std::set<std::string> names;
  for (const auto& [kind, figures] : by_kind)
    for (const auto& [name, values] : figures) names.insert(name);
  for (const std::string& name : names)
    std::printf("%-28s %-30s %-30s %-30s\n", name.c_str(), summary(by_kind[Kind::First][name]).c_str(),
                summary(by_kind[Kind::Later][name]).c_str(),
                idle > 0 ? summary(by_kind[Kind::AfterIdle][name]).c_str() : "");
  std::printf("\nsecond press -> text, step by step (all dictations)\n");
  for (const auto& [name, values] : path) std::printf("  %-36s %s\n", name.c_str(), summary(values).c_str());
  std::printf("\nload average (1, 5, 15 min) at the start and after each start's dictations:");
  for (const std::string& l : loads) std::printf(" [%s]", l.c_str());
  std::printf("\n");
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace parlowen::bench

int main(int argc, char** argv) { return parlowen::bench::run(argc, argv); }
