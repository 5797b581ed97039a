#pragma once
// A mutex-guarded optional value that is marked poisoned when an exception
// unwinds through its lock, for the long-lived model slots (recognisers and
// detectors). A poisoned slot stays poisoned: its users report "内部状態が壊れています"
// instead of trusting a value a fault may have left half-built.
//
// Threads: any thread may lock(); the guard is used on the locking thread only.
// Locks: one mutex per slot; a guard holds it for its lifetime.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace parlowen::chunking {

inline constexpr const char* kPoisonedText = "内部状態が壊れています";

template <typename T>
class GuardedSlot {
 public:
  class Guard {
   public:
    explicit Guard(GuardedSlot& slot) : slot_(slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) slot_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // True when an earlier holder's fault left the slot poisoned.
    [[nodiscard]] bool poisoned() const { return slot_.poisoned_; }
    [[nodiscard]] std::optional<T>& value() { return slot_.value_; }

   private:
    GuardedSlot& slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Blocks until the slot is free.
  [[nodiscard]] Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  std::optional<T> value_;  // guarded by mutex_
  bool poisoned_ = false;   // guarded by mutex_
};

}  // namespace parlowen::chunking
