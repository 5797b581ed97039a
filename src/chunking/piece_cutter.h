#pragma once
// Cutting a recording into recognition pieces of at most 30 s, at the middle
// of the pauses between speech segments. The same cutter serves the plan of a
// whole recording and recognition while the user still speaks (which cuts
// the pieces whose end is already certain, then finishes the rest). Pure;
// a cutter is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "chunking/voice_detector.h"

namespace parlowen::chunking {

// A sample range [start, end) of a recording recognised as one unit.
struct RecognitionPiece {
  std::uint64_t start;
  std::uint64_t end;
  bool operator==(const RecognitionPiece&) const = default;
};

class PieceCutter {
 public:
  // `piece_limit`: the longest piece, in samples. A limit of 0 (a sample
  // rate of 0) cuts nothing: the whole remainder is one piece.
  explicit PieceCutter(std::uint64_t piece_limit) : piece_limit_(piece_limit) {}

  // Records the pause midpoint ⌊(last end + max(start, last end)) / 2⌋
  // between the previous segment and this one (the previous end when they
  // overlap); the segment becomes the last one.
  void add_segment(const SpeechSegment& segment);

  // Cuts [piece start, total): pieces end at the latest cut point after the
  // piece start and within the limit, else hard at the limit; the remainder is
  // the final piece. A cutter that has made no piece yet always gives at
  // least one (possibly empty) piece. The final piece is not counted.
  [[nodiscard]] std::vector<RecognitionPiece> split_at_cut_points(std::uint64_t total);

  // While the last segment ends beyond piece start + limit, cuts one piece as
  // above: the pieces that later audio can no longer change.
  [[nodiscard]] std::vector<RecognitionPiece> take_ready_pieces();

  [[nodiscard]] std::uint64_t pieces_made() const { return pieces_made_; }
  [[nodiscard]] std::uint64_t piece_start() const { return piece_start_; }

 private:
  RecognitionPiece cut_one();

  std::optional<SpeechSegment> last_segment_;
  std::vector<std::uint64_t> cut_points_;  // increasing
  std::uint64_t piece_limit_;
  std::uint64_t piece_start_ = 0;
  std::uint64_t pieces_made_ = 0;
};

// The pieces of a recording of `count` samples at `sample_rate` whose speech
// segments are `segments`: one piece [0, count) up to 30 s (an empty
// recording too), else 30 s pieces cut at pause midpoints (every 30 s when
// there are no segments).
[[nodiscard]] std::vector<RecognitionPiece> plan_pieces(std::uint64_t count, std::uint32_t sample_rate,
                                                        std::span<const SpeechSegment> segments);

// rate × 30: the longest piece.
[[nodiscard]] constexpr std::uint64_t piece_limit_for(std::uint32_t sample_rate) {
  return static_cast<std::uint64_t>(sample_rate) * 30;
}

}  // namespace parlowen::chunking
