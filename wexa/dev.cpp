// The development handshake: when to signal readiness, and the signal itself
// over a Unix-domain socket.
#include "wexa/dev.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "wexa/error.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/paths.hpp"
#include "wexa/window.hpp"

namespace wexa::detail {

std::string takeReadySocket() {
  std::string out = environmentVariable("WEXA_READY_SOCKET");
  removeEnvironmentVariable("WEXA_READY_SOCKET");
  return out;
}

#if defined(_WIN32)
// Windows has Unix-domain sockets (since Windows 10 1803) in Winsock, which
// the program may reach only through a run-time lookup; until that is
// written, the tool is told nothing and the log says why.
void sendReady(const std::string& path) {
  if (path.empty()) return;
  logf("wexa: the development handshake is not available on Windows yet; no ready signal sent to {}", path);
}
#else
void sendReady(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  const auto closer = std::unique_ptr<const int, void (*)(const int*)>(&fd, [](const int* p) { ::close(*p); });
  constexpr int timeoutMs = 1000;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return;
  }
  static constexpr char word[] = "ready\n";
  std::size_t done = 0;
  while (done < sizeof word - 1) {
    const ssize_t n = ::send(fd, word + done, sizeof word - 1 - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, timeoutMs) == 1) continue;
    }
    return;
  }
}
#endif

bool ReadySignal::supervised() const { return !o_.socket.empty() && !(o_.production && o_.production()); }

void ReadySignal::signal() {
  if (!supervised()) return;
  bool delay = false;
  {
    const std::lock_guard lock(mu_);
    if (sent_) return;
    if (first_) {
      first_ = false;
      delay = o_.windowsExist && o_.windowsExist();
    }
  }
  if (!delay) {
    sendOnce();
    return;
  }
  // Ready with windows: the first of them reports later; send at the latest
  // after the fallback time.
  std::thread([this, wait = o_.fallback] {
    std::this_thread::sleep_for(wait);
    sendOnce();
  }).detach();
}

void ReadySignal::sendOnce() {
  {
    const std::lock_guard lock(mu_);
    if (sent_) return;
    sent_ = true;
  }
  std::thread([send = o_.send, path = o_.socket] { send(path); }).detach();
}

namespace {

// Process-wide; never destroyed, as its delayed sender may outlive main.
ReadySignal& processSignal() {
  static ReadySignal* s = new ReadySignal({
      .socket = takeReadySocket(),
      .production = [] { return buildSettings().Production; },
      .windowsExist = [] { return !Windows().empty(); },
  });
  return *s;
}

// Read the variable when the program starts, and answer the framework's hooks.
[[maybe_unused]] const bool devHooksInstalled = [] {
  processSignal();
  hooks().supervised = [] { return processSignal().supervised(); };
  hooks().signalDevReady = [] { processSignal().signal(); };
  return true;
}();

}  // namespace

}  // namespace wexa::detail
