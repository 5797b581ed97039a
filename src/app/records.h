#pragma once
// The shared records of the program, looked up by type: the home record, the
// start-up cell, the engine's records and so on. Start-up registers each
// once; commands, handlers and threads look them up. A record may be
// registered as absent (a null pointer), which is told apart from a record
// never registered.
//
// Threads: any thread. One mutex guards the table and is held only to copy a
// pointer in or out.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

namespace parlowen::app {

class Records {
 public:
  // Registers `value` (null: registered as absent), replacing an earlier one.
  template <typename T>
  void put(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    table_[std::type_index(typeid(T))] = std::move(value);
  }

  // nullopt: never registered; a null pointer: registered as absent.
  template <typename T>
  [[nodiscard]] std::optional<std::shared_ptr<T>> find() const {
    std::lock_guard lock(mutex_);
    const auto it = table_.find(std::type_index(typeid(T)));
    if (it == table_.end()) return std::nullopt;
    return std::static_pointer_cast<T>(it->second);
  }

  // The record, or null when it is absent or not registered.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    return find<T>().value_or(nullptr);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> table_;  // guarded by mutex_
};

}  // namespace parlowen::app
