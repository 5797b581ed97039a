#include "echo_cancel/echo_frames.h"

#include <gtest/gtest.h>

#include "fakes/fake_echo_canceller.h"
#include "support/test_dir.h"

namespace parlowen::echo_cancel {
namespace {

using namespace std::chrono_literals;

const SteadyTime kT0 = SteadyTime{} + 1h;

std::vector<float> ramp(std::size_t n, float from = 1.0f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
  return v;
}

std::vector<float> as_vector(const std::deque<float>& d) { return {d.begin(), d.end()}; }

TEST(EchoAligner, RenderBeforeTheFirstCaptureWaitsAndIsAlignedByTime) {
  struct Case {
    const char* name;
    SteadyTime render_start;
    std::vector<float> want_render_front;
  };
  const Case cases[] = {
      // 5 ms = 80 samples at 16 kHz.
      {"5 ms early: first 80 dropped", kT0 - 5ms, {81.0f, 82.0f}},
      {"5 ms late: 80 zeros first", kT0 + 5ms, std::vector<float>(80, 0.0f)},
      {"same instant: as is", kT0, {1.0f, 2.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EchoAligner a;
    align_render_chunk(a, c.render_start, ramp(200));
    EXPECT_TRUE(a.render.empty());
    EXPECT_EQ(a.pending_render.size(), 1u);
    push_capture_chunk(a, kT0, ramp(10));
    EXPECT_TRUE(a.pending_render.empty());
    const auto render = as_vector(a.render);
    ASSERT_GE(render.size(), c.want_render_front.size());
    EXPECT_EQ(std::vector<float>(render.begin(), render.begin() + static_cast<std::ptrdiff_t>(c.want_render_front.size())),
              c.want_render_front);
  }
}

// The device's first block is often too short to give a 16 kHz sample; its
// empty chunk, stamped with the time it came, must not date sample 0.
TEST(EchoAligner, EmptyChunksAreNotUsedToLineTheSignalsUp) {
  EchoAligner a;
  align_render_chunk(a, kT0 + 9ms, {});
  align_render_chunk(a, kT0 - 5ms, ramp(200));
  push_capture_chunk(a, kT0 + 5ms, {});
  EXPECT_FALSE(a.capture_start);
  push_capture_chunk(a, kT0, ramp(10));
  EXPECT_EQ(a.capture_start, kT0);
  const auto render = as_vector(a.render);
  ASSERT_EQ(render.size(), 120u);
  EXPECT_EQ(render.front(), 81.0f) << "5 ms of render before the capture dropped";
}

TEST(EchoAligner, AlignsOnceAndSkipsAcrossChunks) {
  EchoAligner a;
  push_capture_chunk(a, kT0, ramp(10));
  align_render_chunk(a, kT0 - 5ms, ramp(50));    // all 50 dropped, 30 still to drop
  align_render_chunk(a, kT0 + 1s, ramp(40, 100)); // no new alignment: only the 30 are dropped
  EXPECT_EQ(as_vector(a.render), ramp(10, 130));
}

TEST(TakeEchoFrame, WaitsForBothSignalsUnlessTheRenderSideStalls) {
  EchoAligner a;
  push_capture_chunk(a, kT0, ramp(3200));
  EXPECT_FALSE(take_echo_frame(a, false)) << "3200 capture samples and no render still wait";
  push_capture_chunk(a, kT0, ramp(1, 3201));
  auto frame = take_echo_frame(a, false);
  ASSERT_TRUE(frame) << "the 3201st capture sample releases a frame without render";
  EXPECT_EQ(frame->count, 160u);
  EXPECT_EQ(frame->capture[0], 1.0f);
  EXPECT_EQ(frame->render, (std::array<float, kFrameSamples>{}));

  EchoAligner both;
  push_capture_chunk(both, kT0, ramp(400));
  align_render_chunk(both, kT0, ramp(400, 1000));
  for (int i = 0; i < 2; ++i) {
    auto f = take_echo_frame(both, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->count, 160u);
    EXPECT_EQ(f->render[0], 1000.0f + 160.0f * static_cast<float>(i));
  }
  EXPECT_FALSE(take_echo_frame(both, false)) << "80 left: not a whole frame";
}

// Frames that went on without render keep their place: render that comes
// afterwards for those places is dropped, and the frames after that hold the
// render of their own time. Both signals count 1, 2, 3, ... from the same
// instant, so a frame is lined up when its render equals its capture.
TEST(TakeEchoFrame, FramesThatWentOnWithoutRenderKeepTheRestLinedUp) {
  struct Case {
    const char* name;
    std::size_t render_before;  // render samples given at the start (0: the loopback begins late)
  };
  for (const Case& c : {Case{"the loopback begins late", 0}, Case{"the loopback stalls after 320 samples", 320}}) {
    SCOPED_TRACE(c.name);
    EchoAligner a;
    push_capture_chunk(a, kT0, ramp(3521));
    if (c.render_before > 0) align_render_chunk(a, kT0, ramp(c.render_before));
    std::size_t taken = 0;
    while (auto f = take_echo_frame(a, false)) taken += f->count;
    ASSERT_EQ(taken, 480u) << "the backlog beyond 3200 goes on, without render where there is none";
    // Now the rest of the render comes, from where it stopped.
    const std::size_t from = c.render_before;
    align_render_chunk(a, kT0 + std::chrono::microseconds(from * 1'000'000 / 16000), ramp(4000 - from, 1.0f + from));
    auto next = take_echo_frame(a, false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->capture[0], static_cast<float>(taken + 1));
    EXPECT_EQ(next->render, next->capture);
  }
}

TEST(TakeEchoFrame, AFlushFramesTheRest) {
  EchoAligner a;
  push_capture_chunk(a, kT0, ramp(37));
  EXPECT_FALSE(take_echo_frame(a, false));
  auto frame = take_echo_frame(a, true);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->count, 37u);
  EXPECT_EQ(frame->capture[36], 37.0f);
  EXPECT_EQ(frame->capture[37], 0.0f);
  EXPECT_FALSE(take_echo_frame(a, true));
}

TEST(FadeToRawCapture, MovesFromProcessedToRawOver320Samples) {
  const std::vector<float> processed(160, -1.0f);
  const std::vector<float> raw(160, 1.0f);
  struct Case {
    std::uint64_t emitted_before;
    std::size_t index;
    float want;
  };
  const Case cases[] = {
      {16000, 0, -1.0f},   // sample 16000: fully processed
      {16000, 80, -0.5f},  // 16080: a quarter of the way
      {16160, 0, 0.0f},    // 16160: half way
      {16300, 19, 0.99375f},  // 16319: 319/320 raw
      {16300, 20, 1.0f},   // 16320: fully raw
      {15900, 99, -1.0f},  // 15999: before the ramp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emitted_before + c.index);
    EXPECT_NEAR(fade_to_raw_capture(processed, raw, c.emitted_before)[c.index], c.want, 1e-5f);
  }
  EXPECT_EQ(fade_to_raw_capture(processed, raw, 16300)[20], 1.0f);
}

TEST(ProcessEchoFrame, AFailingFramePassesThroughWithOneLogLine) {
  auto counters = std::make_shared<testing::FakeEchoCanceller::Counters>();
  counters->failing_captures = {0};
  testing::FakeEchoCanceller canceller(counters);
  EchoFrame frame;
  frame.count = 3;
  frame.capture = {0.25f, 0.5f, 0.75f};
  testing::LogCapture log;
  EXPECT_EQ(process_echo_frame(canceller, frame), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "エコー除去に失敗しました（この 10ms はそのまま使う）: scripted failure"}));
  EXPECT_EQ(process_echo_frame(canceller, frame), (std::vector<float>{-0.25f, -0.5f, -0.75f}));
}

}  // namespace
}  // namespace parlowen::echo_cancel
