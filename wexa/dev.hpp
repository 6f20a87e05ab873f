// The development handshake: a development tool that starts the program may
// name a Unix-domain socket in WEXA_READY_SOCKET; the program then connects
// to it once, writes "ready\n" and closes the connection, when its first
// window is ready to show (or failed to load its page), or at once when the
// application becomes ready with no window, and at the latest 5 seconds
// after the application became ready with windows. The variable is read and
// removed from the environment when the program starts (so child processes
// do not inherit it) and ignored in production builds. A supervised program
// that relaunches itself exits with status 75 instead, for the tool to
// restart it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace wexa::detail {

// Reads WEXA_READY_SOCKET and removes it from the environment.
std::string takeReadySocket();

// Connects to the Unix-domain socket at path (time-out 1 second), writes
// "ready\n" and closes; every error is ignored. Blocks the calling thread.
void sendReady(const std::string& path);

// When to send the signal; one per process.
class ReadySignal {
 public:
  struct Options {
    std::string socket;                       // empty: nobody waits
    std::function<bool()> production;         // the build is a production build
    std::function<bool()> windowsExist;       // at least one window exists
    std::chrono::milliseconds fallback{5000};  // after readiness with windows
    std::function<void(const std::string&)> send = sendReady;  // runs on a background thread
  };

  explicit ReadySignal(Options o) : o_(std::move(o)) {}

  // A development tool supervises the process.
  bool supervised() const;

  // The application became ready (first call) or a window became ready to
  // show or failed to load (later calls).
  void signal();

 private:
  void sendOnce();

  Options o_;
  std::mutex mu_;
  bool first_ = true;
  bool sent_ = false;
};

}  // namespace wexa::detail
