/*
 * Lets gtest show ranges and results as text in failure messages; the overloads sit in the types'
 * own namespace because gtest finds them by argument-dependent lookup.
 */
#pragma once
// Readable gtest output for the formatting types.

#include <ostream>

#include "formatting/formatter.h"

namespace parlowen::formatting {

inline void PrintTo(const CharRange& r, std::ostream* os) { *os << "(" << r.start << ", " << r.end << ")"; }
inline void PrintTo(const ByteRange& r, std::ostream* os) { *os << "bytes(" << r.start << ", " << r.end << ")"; }
inline void PrintTo(const FormatResult& r, std::ostream* os) {
  *os << "{\"" << r.text << "\", [";
  // No separator is written: ranges {0, 4} and {4, 5} print as "(0, 4)(4, 5)".
  for (const CharRange& c : r.removed_ranges) PrintTo(c, os);
  *os << "], status " << static_cast<int>(r.status) << "}";
}

}  // namespace parlowen::formatting
