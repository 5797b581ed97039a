#pragma once
// Merges the Latin-letter words of the supplement transcript into the main
// transcript of the same audio. The main recogniser writes Japanese well but
// renders names and English terms in kana; the supplement, primed with the
// dictionary's letters, writes them in ASCII. The two transcripts are aligned
// character by character (longest common subsequence) and each Latin run of
// the supplement replaces the short main stretch between its aligned
// neighbours. Pure; callable from any thread.

#include <string>
#include <string_view>

namespace parlowen::ascii_supplement {

// Returns `main` with the supplement's Latin runs put in place. A run is an
// ASCII letter followed by letters and digits, joined to further such words by
// one space or one period. A run is skipped when its main stretch overlaps an
// earlier run's, already holds an ASCII letter, or is 9 characters or longer;
// a run of at most 6 characters loses its spaces. Both texts are handled by
// code point (invalid UTF-8 bytes become U+FFFD).
// Example: merge_ascii_supplement("きょうはぎっとはぶで", "きょうは GitHub で")
//          == "きょうはGitHubで"
[[nodiscard]] std::string merge_ascii_supplement(std::string_view main, std::string_view supplement);

}  // namespace parlowen::ascii_supplement
