#pragma once
// The seam through which the edit watch reads the field that received a
// paste: find the field in the target window, then read its text on demand.
//
// Generations: every successful attach hands out a new generation (the first
// is 1); the other operations act on the attached field only when given the
// current generation. With a stale generation, or with nothing attached, they
// fail, answer false, or return the text unchanged, so a caller holding an old
// generation can never read a field it did not attach to.
//
// Password fields are never read: attaching to a focused password field
// answers Password, and one found by searching the window is skipped.
//
// Threads: a reader is used only on the thread that created it (the
// edit-watch thread). The Linux implementation is make_atspi_field_reader in
// platform/linux/factories.h; tests use tests/fakes/fake_field_reader.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/window_system.h"

namespace parlowen::field_reader {

using Generation = std::uint64_t;

// Creating a reader failed (no accessibility bus or no display): the watch
// then ends as unreadable.
enum class FieldReaderError { Unavailable };
[[nodiscard]] std::string_view display_text(FieldReaderError e);

enum class AttachStatus : std::uint8_t {
  Attached = 0,  // the field is attached under `generation`
  Password = 1,  // the window's focused field is a password field
  NotFound = 2,  // no field of the window holds the expected text (yet)
};

struct AttachResult {
  AttachStatus status = AttachStatus::NotFound;
  Generation generation = 0;  // set only when Attached

  friend bool operator==(const AttachResult&, const AttachResult&) = default;
};

class FieldReader {
 public:
  virtual ~FieldReader() = default;

  // Drops any attached field, then attaches to the field of `target` that
  // shows `expected_text` (line breaks normalised, see normalize_line_breaks):
  // the window's focused field when it holds the text, else the first text
  // field of the window that holds it. An empty `expected_text` is NotFound.
  [[nodiscard]] virtual AttachResult attach_field(WindowHandle target, std::string_view expected_text) = 0;

  // The attached field's whole text in UTF-8 with line breaks normalised, or
  // nullopt when the read fails or `generation` is not current.
  [[nodiscard]] virtual std::optional<std::string> read_field_text(Generation generation) = 0;

  // Whether the attached field's application still answers.
  [[nodiscard]] virtual bool field_alive(Generation generation) = 0;

  // Whether the attached field has become a password field.
  [[nodiscard]] virtual bool field_is_password(Generation generation) = 0;

  // `text` in the form the attached field shows it (terminals drop the spaces
  // at line ends, see normalize_field_text); `text` unchanged when
  // `generation` is not current.
  [[nodiscard]] virtual std::string comparable_text(Generation generation, std::string_view text) = 0;
};

}  // namespace parlowen::field_reader
