// Starting threads. The framework's call workers and channel watchers, and
// the stream workers of programs built on it, start their threads through
// one replaceable starter, so that tests can imitate a process that has run
// out of threads.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace wexa {

// Starts fn on a new thread; throws std::system_error (EAGAIN when the
// process is out of threads) when none can start.
using ThreadStarter = std::thread (*)(std::move_only_function<void()> fn);

namespace detail {

inline std::thread startStdThread(std::move_only_function<void()> fn) { return std::thread(std::move(fn)); }

inline std::atomic<ThreadStarter> threadStarter{&startStdThread};

}  // namespace detail

// Starts fn on a new thread with the current starter.
inline std::thread startThread(std::move_only_function<void()> fn) {
  return detail::threadStarter.load()(std::move(fn));
}

// Tests only: replaces the starter and returns the one it replaced.
inline ThreadStarter setThreadStarterForTesting(ThreadStarter starter) {
  return detail::threadStarter.exchange(starter);
}

}  // namespace wexa
