/*
 * Checks how a recording is cut into pieces of at most 30 s, preferably in pauses. plan_pieces
 * does it in one go for a known length, while PieceCutter takes segments as they arrive, hands out
 * pieces once they are certain and splits the rest at the end. Positions are sample indexes, and
 * each piece starts where the previous one ended.
 */
#include "chunking/piece_cutter.h"

#include <gtest/gtest.h>

namespace parlowen::chunking {
namespace {

using Pieces = std::vector<RecognitionPiece>;
constexpr std::uint64_t kLimit = 480'000;  // 30 s at 16 kHz

struct PlanCase {
  const char* name;
  std::uint64_t count;
  std::vector<SpeechSegment> segments;
  Pieces want;
};

TEST(PlanPieces, CutsAtTheLatestPauseWithinThirtySeconds) {
  // In the pause case the cut points are (100000 + 200000) / 2 = 150000 and (470000 + 500000) / 2
  // = 485000. The second lies beyond 480000, so the first piece ends at 150000; the next may reach
  // 630000 and takes 485000. No pause follows before 965000, so the cut there is hard.
  const PlanCase cases[] = {
      {"exactly 30 s is one piece", kLimit, {{0, 100}}, {{0, kLimit}}},
      {"empty recording is one empty piece", 0, {}, {{0, 0}}},
      {"one sample more, no speech: hard cut", kLimit + 1, {}, {{0, kLimit}, {kLimit, kLimit + 1}}},
      {"95 s without speech: every 30 s",
       1'520'000,
       {},
       {{0, 480'000}, {480'000, 960'000}, {960'000, 1'440'000}, {1'440'000, 1'520'000}}},
      {"pause midpoints, then a hard cut where there is none",
       1'000'000,
       {{0, 100'000}, {200'000, 470'000}, {500'000, 900'000}},
       {{0, 150'000}, {150'000, 485'000}, {485'000, 965'000}, {965'000, 1'000'000}}},
      {"a cut point at the piece start is not used again",
       1'100'000,
       {{0, 100'000}, {200'000, 1'000'000}},
       {{0, 150'000}, {150'000, 630'000}, {630'000, 1'100'000}}},
      {"overlapping segments cut at the earlier end",
       700'000,
       {{0, 300'000}, {250'000, 600'000}},
       {{0, 300'000}, {300'000, 700'000}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_pieces(c.count, 16000, c.segments), c.want);
  }
  EXPECT_EQ(plan_pieces(100, 0, {}), (Pieces{{0, 100}})) << "a rate of 0 must not cut forever";
}

TEST(PieceCutter, ReadyPiecesOnlyOnceSpeechReachesPastTheLimit) {
  PieceCutter cutter(kLimit);
  cutter.add_segment({1'000, 100'000});
  cutter.add_segment({200'000, kLimit});  // ends exactly at the limit: nothing certain yet
  EXPECT_TRUE(cutter.take_ready_pieces().empty());
  cutter.add_segment({490'000, kLimit + 20'001});  // now past it
  // The pause midpoint 485000 is past the limit, which leaves 150000. The next piece could run to
  // 630000 and speech has only reached 500001, so it is not ready yet.
  EXPECT_EQ(cutter.take_ready_pieces(), (Pieces{{0, 150'000}}));
  EXPECT_EQ(cutter.pieces_made(), 1u);

  // The rest: the final piece is not counted.
  EXPECT_EQ(cutter.split_at_cut_points(600'000), (Pieces{{150'000, 600'000}}));
  EXPECT_EQ(cutter.pieces_made(), 1u);
  // Nothing left once the last piece ended at the total.
  PieceCutter exact(kLimit);
  exact.add_segment({0, 10});
  exact.add_segment({kLimit + 5, kLimit + 10});
  EXPECT_EQ(exact.take_ready_pieces().size(), 1u);
  // The piece ended at (10 + 480005) / 2 = 240007, which is also the total here. With a piece
  // already made the rest is nothing, unlike an empty recording, which plan_pieces turns into one
  // empty piece.
  EXPECT_EQ(exact.split_at_cut_points(exact.piece_start()), Pieces{});
}

}  // namespace
}  // namespace parlowen::chunking
