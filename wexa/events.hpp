// Listener lists and the event records that listeners may prevent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wexa/error.hpp"

namespace wexa {

class Window;

// Removes one registration; calling it again does nothing.
using Remover = std::function<void()>;

// A list of callbacks of one type. Firing calls a snapshot of the list, in
// registration order, with no lock held, so callbacks may register, remove
// and fire freely. The list's state is shared with its removers, which stay
// safe to call after the list is gone.
template <typename F>
class listeners {
 public:
  // Registers fn; a once registration is dropped when taken for a firing.
  Remover add(F fn, bool once = false) {
    std::uint64_t id = 0;
    {
      const std::lock_guard lock(state_->mu);
      id = ++state_->next;
      state_->list.push_back({id, std::move(fn), once});
    }
    return [weak = std::weak_ptr<State>(state_), id] {
      if (auto s = weak.lock()) remove(*s, id);
    };
  }

  void remove(std::uint64_t id) { remove(*state_, id); }

  // The callbacks in order; once entries leave the list as they are taken.
  std::vector<F> snapshot() {
    const std::lock_guard lock(state_->mu);
    std::vector<F> out;
    out.reserve(state_->list.size());
    std::erase_if(state_->list, [&out](listener& l) {
      out.push_back(l.fn);
      return l.once;
    });
    return out;
  }

  std::size_t len() const {
    const std::lock_guard lock(state_->mu);
    return state_->list.size();
  }

  // Calls every callback of a snapshot with the arguments.
  template <typename... Args>
  void fire(Args&&... args) {
    for (auto& fn : snapshot()) fn(args...);
  }

 private:
  struct listener {
    std::uint64_t id;
    F fn;
    bool once;
  };
  struct State {
    mutable std::mutex mu;
    std::uint64_t next = 0;
    std::vector<listener> list;
  };

  static void remove(State& s, std::uint64_t id) {
    const std::lock_guard lock(s.mu);
    const auto it = std::find_if(s.list.begin(), s.list.end(), [id](const listener& l) { return l.id == id; });
    if (it != s.list.end()) s.list.erase(it);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// An event whose default action a listener can prevent. Every listener runs;
// none can undo another's prevention.
struct Preventable {
  bool prevented = false;
  void PreventDefault() noexcept { prevented = true; }
  bool DefaultPrevented() const noexcept { return prevented; }
};

struct QuitEvent : Preventable {};

struct CloseEvent : Preventable {
  wexa::Window* Window = nullptr;  // the window asked to close
};

struct NavigateEvent : Preventable {
  std::string URL;
  bool UserInitiated = false;
};

struct TitleEvent : Preventable {
  std::string Title;
};

struct DownloadEvent : Preventable {
  std::string URL;
  std::string SuggestedName;
  std::string Path;
};

// Files dropped on a page (JSON "paths", "x", "y").
struct FileDropEvent {
  std::vector<std::string> Paths;
  int X = 0;
  int Y = 0;
};

struct Download {
  std::string URL;
  std::string Path;
  std::optional<Error> Err;
};

// A failed navigation; also usable as an error.
struct LoadError {
  std::string URL;
  int Code = 0;
  std::string Description;

  // "wexa: failed to load <url>: <description> (<code>)"
  std::string message() const { return fmt::format("wexa: failed to load {}: {} ({})", URL, Description, Code); }
  Error error() const { return Error(message()); }
};

}  // namespace wexa
