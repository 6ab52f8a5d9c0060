// The variables of one run: a stack of named values. Entries never move once
// pushed (a deque), so references to a variable stay valid while later
// variables come and go.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "script/rhai/value.h"

namespace orvane::script::rhai {

class Scope {
 public:
  struct Entry {
    std::string_view name;  // points into a compiled program or owned_names_
    Dynamic value;
    bool constant = false;
    bool owns_name = false;  // the name lives in owned_names_
  };

  // Host-side: the name is copied into the scope.
  void push(std::string name, Dynamic value) { push_owned(std::move(name), std::move(value), false); }
  void push_constant(std::string name, Dynamic value) { push_owned(std::move(name), std::move(value), true); }
  // Engine-side: the name outlives the scope entry.
  void push_view(std::string_view name, Dynamic value, bool constant) {
    entries_.push_back(Entry{name, std::move(value), constant, false});
  }

  std::size_t size() const { return entries_.size(); }
  void rewind(std::size_t size) {
    while (entries_.size() > size) {
      const bool owned = entries_.back().owns_name;
      entries_.pop_back();
      if (owned) owned_names_.pop_back();
    }
  }
  Entry& at(std::size_t i) { return entries_[i]; }
  const Entry& at(std::size_t i) const { return entries_[i]; }

  // The innermost variable of that name at or above index `from`.
  Entry* find(std::string_view name, std::size_t from = 0) {
    for (std::size_t i = entries_.size(); i > from; --i) {
      if (same_name(entries_[i - 1].name, name)) return &entries_[i - 1];
    }
    return nullptr;
  }
  const Dynamic* get(std::string_view name) const {
    for (std::size_t i = entries_.size(); i > 0; --i) {
      if (entries_[i - 1].name == name) return &entries_[i - 1].value.flat();
    }
    return nullptr;
  }

 private:
  // Most names differ in length or first letter: test those before the bytes.
  static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  void push_owned(std::string name, Dynamic value, bool constant) {
    owned_names_.push_back(std::move(name));
    entries_.push_back(Entry{owned_names_.back(), std::move(value), constant, true});
  }

  std::deque<Entry> entries_;
  std::deque<std::string> owned_names_;
};

}  // namespace orvane::script::rhai
