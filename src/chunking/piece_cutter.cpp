// Piece cutting; see piece_cutter.h.
#include "chunking/piece_cutter.h"

#include <algorithm>

namespace parlowen::chunking {

// Divides a recording into back-to-back sample ranges, preferring to cut in pauses. Added segments
// supply the cut points, and each cut moves the piece start to the end just chosen, so pieces
// neither overlap nor leave gaps. Segments must be added in time order.
void PieceCutter::add_segment(const SpeechSegment& segment) {
  if (last_segment_) {
    const std::uint64_t last_end = last_segment_->end;
    // Ends at 1000, next starts at 3000: cut at 2000. If the next starts at 800, the cut is 1000.
    cut_points_.push_back((last_end + std::max(segment.start, last_end)) / 2);
  }
  last_segment_ = segment;
}

RecognitionPiece PieceCutter::cut_one() {
  const std::uint64_t limit_end = piece_start_ + piece_limit_;
  std::uint64_t end = limit_end;
  // Searched from the back to find the latest usable point. A point equal to the piece start is
  // skipped, as it would give an empty piece.
  for (auto it = cut_points_.rbegin(); it != cut_points_.rend(); ++it) {
    if (*it > piece_start_ && *it <= limit_end) {
      end = *it;
      break;
    }
  }
  const RecognitionPiece piece{piece_start_, end};
  ++pieces_made_;
  piece_start_ = end;
  return piece;
}

std::vector<RecognitionPiece> PieceCutter::split_at_cut_points(std::uint64_t total) {
  std::vector<RecognitionPiece> pieces;
  while (piece_limit_ > 0 && total > piece_start_ && total - piece_start_ > piece_limit_) pieces.push_back(cut_one());
  // The remainder does not move `piece_start_`, so a second call would return it again.
  if (piece_start_ < total || pieces_made_ == 0) pieces.push_back({piece_start_, std::max(piece_start_, total)});
  return pieces;
}

std::vector<RecognitionPiece> PieceCutter::take_ready_pieces() {
  std::vector<RecognitionPiece> pieces;
  // A later segment's midpoint cannot lie before the current last end, so once that end is past
  // the limit no new cut point can fall inside this piece.
  while (piece_limit_ > 0 && last_segment_ && piece_start_ + piece_limit_ < last_segment_->end)
    pieces.push_back(cut_one());
  return pieces;
}

std::vector<RecognitionPiece> plan_pieces(std::uint64_t count, std::uint32_t sample_rate,
                                          std::span<const SpeechSegment> segments) {
  const std::uint64_t limit = piece_limit_for(sample_rate);
  if (count <= limit) return {{0, count}};
  PieceCutter cutter(limit);
  for (const SpeechSegment& s : segments) cutter.add_segment(s);
  return cutter.split_at_cut_points(count);
}

}  // namespace parlowen::chunking
