// A process that runs out of threads, for tests: while a FailingThreads
// lives, the thread starter lets a given number of starts through and then
// refuses every start the way std::thread does then (std::system_error with
// EAGAIN).
#pragma once

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "wexa/thread.hpp"

namespace wexa::testing {

class FailingThreads {
 public:
  explicit FailingThreads(int allowed = 0) {
    left = allowed;
    refused = 0;
    previous_ = setThreadStarterForTesting(&start);
  }
  ~FailingThreads() { setThreadStarterForTesting(previous_); }
  FailingThreads(const FailingThreads&) = delete;
  FailingThreads& operator=(const FailingThreads&) = delete;

  // Starts refused so far.
  int refusals() const { return refused.load(); }

 private:
  static std::thread start(std::move_only_function<void()> fn) {
    if (left.fetch_sub(1) <= 0) {
      ++refused;
      throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread");
    }
    return detail::startStdThread(std::move(fn));
  }

  static inline std::atomic<int> left{0};
  static inline std::atomic<int> refused{0};
  ThreadStarter previous_;
};

}  // namespace wexa::testing
