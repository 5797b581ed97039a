#pragma once
// A field reader over a scripted field: the test says what the field shows
// from which moment on (time on a FakeClock, counted from the reader's
// creation), and the reader records when it was asked.
//
// Single-threaded, like the real reader.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "field_reader/field_reader.h"

namespace parlowen::testing {

class FakeFieldReader final : public field_reader::FieldReader {
 public:
  explicit FakeFieldReader(const Clock& clock) : clock_(clock), start_(clock.now()) {}

  // From `at` on the field shows `text`; nullopt: reading it fails. Before
  // the first entry there is no field.
  void show(Millis at, std::optional<std::string> text) { timeline_[at] = std::move(text); }

  bool focused_password = false;    // attaching answers Password
  bool becomes_password = false;    // attaches, then field_is_password answers true
  bool attach_throws = false;       // attaching throws, as an internal failure would

  std::vector<Millis> attach_times;  // when attach_field was called
  int reads = 0;                     // read_field_text calls

  field_reader::AttachResult attach_field(WindowHandle, std::string_view expected) override {
    attach_times.push_back(elapsed());
    attached_ = 0;
    if (attach_throws) throw std::runtime_error("the reader failed");
    if (expected.empty()) return {};
    if (focused_password) return {field_reader::AttachStatus::Password, 0};
    const std::optional<std::string>* text = current();
    if (text == nullptr || !text->has_value() || (*text)->find(expected) == std::string::npos) return {};
    attached_ = next_generation_++;
    return {field_reader::AttachStatus::Attached, attached_};
  }
  std::optional<std::string> read_field_text(field_reader::Generation g) override {
    ++reads;
    const std::optional<std::string>* text = current();
    if (g == 0 || g != attached_ || text == nullptr) return std::nullopt;
    return *text;
  }
  bool field_alive(field_reader::Generation g) override { return g != 0 && g == attached_; }
  bool field_is_password(field_reader::Generation g) override { return becomes_password && g == attached_; }
  std::string comparable_text(field_reader::Generation, std::string_view text) override { return std::string(text); }

 private:
  Millis elapsed() const { return std::chrono::duration_cast<Millis>(clock_.now() - start_); }
  const std::optional<std::string>* current() const {
    auto it = timeline_.upper_bound(elapsed());
    if (it == timeline_.begin()) return nullptr;
    return &std::prev(it)->second;
  }

  const Clock& clock_;
  const SteadyTime start_;
  std::map<Millis, std::optional<std::string>> timeline_;
  field_reader::Generation attached_ = 0;
  field_reader::Generation next_generation_ = 1;
};

}  // namespace parlowen::testing
