/*
 * Holds the shared loop-stopped error and the diagnostic writers. logLine stamps each message with
 * the local time and writes it whole under a lock; fatal and exitWithError log through it before
 * aborting or exiting with status 1.
 */
#include "wexa/error.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace wexa {

const Error& errLoopStopped() {
  static const Error e = Error::sentinel("wexa: the event loop has stopped");
  return e;
}

void logLine(std::string_view message) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#if defined(_WIN32)
  // The reentrant forms fill the caller's tm, so threads logging at once never share one
  // conversion buffer.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line.append(message);
  // A message that already ends in a newline is not given a second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line so that lines from several threads never interleave.
  static std::mutex mu;
  const std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message) {
  logLine(message);
  std::abort();
}

void exitWithError(std::string_view message) {
  logLine(message);
  // _Exit skips the normal flushing of stdio streams, so they are flushed here first.
  std::fflush(nullptr);
  // Other threads may be running: no static destructors.
  std::_Exit(1);
}

}  // namespace wexa
