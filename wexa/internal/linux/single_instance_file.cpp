// The single-instance lock as an flock on a file, with a Unix socket for the
// hand-over of later starts (for sessions without a bus).
#include "wexa/internal/linux/single_instance_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "wexa/error.hpp"

namespace wexa::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// How long the holder gives one later start to send its start, and a later
// start the holder to take it.
constexpr auto kServeTimeout = std::chrono::seconds(5);
constexpr auto kHandOverTimeout = std::chrono::seconds(10);
// How long a later start looks for the holder's socket, which the holder
// makes just after taking the lock.
constexpr auto kFindHolderTimeout = std::chrono::seconds(5);

// A folder that only this user can enter (and that is not a link).
bool privateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

bool readFull(int fd, void* out, std::size_t n, Clock::time_point deadline) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeFull(int fd, const void* data, std::size_t n, Clock::time_point deadline) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    pollfd pfd{fd, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

void appendU32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

std::optional<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Reads one start within the bounds; empty when the sender broke off, took
// too long or exceeded a bound (refused then says which).
std::optional<InstanceStart> readStart(int fd, bool& refused) {
  const auto deadline = Clock::now() + kServeTimeout;
  std::size_t bytes = 0;
  auto readBytes = [&](std::string& out) {
    std::uint32_t n = 0;
    if (!readFull(fd, &n, sizeof n, deadline)) return false;
    bytes += n;
    if (bytes > kMaxStartBytes) {
      refused = true;
      return false;
    }
    out.resize(n);
    return n == 0 || readFull(fd, out.data(), n, deadline);
  };
  std::uint32_t count = 0;
  if (!readFull(fd, &count, sizeof count, deadline)) return std::nullopt;
  if (count > kMaxStartArgs) {
    refused = true;
    return std::nullopt;
  }
  InstanceStart start;
  start.args.resize(count);
  for (std::string& a : start.args) {
    if (!readBytes(a)) return std::nullopt;
  }
  if (!readBytes(start.cwd)) return std::nullopt;
  if (!acceptableStart(start)) {
    refused = true;
    return std::nullopt;
  }
  return start;
}

// A held file lock and the socket it listens on.
class FileLock final : public SingleInstanceLock {
 public:
  FileLock(int lockFd, std::string socketPath, StartHandler onStart)
      : lockFd_(lockFd), socketPath_(std::move(socketPath)), onStart_(std::move(onStart)) {}

  ~FileLock() override {
    // The socket goes first, while the lock is still held (so that a later
    // holder's socket is never the one removed): a later start that comes
    // after this finds no holder and waits for the lock, where one that
    // connected to a socket no longer served would be cut off and end.
    if (listen_ >= 0) ::unlink(socketPath_.c_str());
    if (thread_.joinable()) {
      const char stop = 's';
      (void)!::write(wake_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : {wake_[0], wake_[1], listen_}) {
      if (fd >= 0) ::close(fd);
    }
    ::close(lockFd_);
  }

  const char* mechanism() const override { return "file"; }

  // Listens on the socket (a stale one from an ended holder is replaced)
  // and serves later starts on a thread of its own.
  bool listen(std::string& error) {
    const auto addr = socketAddress(socketPath_);
    if (!addr) {
      error = "the socket path is too long";
      return false;
    }
    ::unlink(socketPath_.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(listen_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      error = std::strerror(errno);
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) {
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;  // the socket is broken
        continue;
      }
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    char answer = 0;
    const auto deadline = Clock::now() + kServeTimeout;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      writeFull(fd, &answer, 1, deadline);
      return;
    }
    bool refused = false;
    auto start = readStart(fd, refused);
    if (!start) {
      if (refused) writeFull(fd, &answer, 1, deadline);
      return;
    }
    if (onStart_) onStart_(std::move(*start));
    answer = 1;
    writeFull(fd, &answer, 1, deadline);
  }

  int lockFd_;
  std::string socketPath_;
  StartHandler onStart_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

enum class HandOver { Taken, Refused, NoHolder, Failed };

HandOver handOver(const std::string& socketPath, const InstanceStart& self) {
  const auto addr = socketAddress(socketPath);
  if (!addr) return HandOver::Failed;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::Failed;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    const int err = errno;
    ::close(fd);
    return err == ENOENT || err == ECONNREFUSED ? HandOver::NoHolder : HandOver::Failed;
  }
  std::string message;
  appendU32(message, static_cast<std::uint32_t>(self.args.size()));
  for (const std::string& a : self.args) {
    appendU32(message, static_cast<std::uint32_t>(a.size()));
    message += a;
  }
  appendU32(message, static_cast<std::uint32_t>(self.cwd.size()));
  message += self.cwd;
  const auto deadline = Clock::now() + kHandOverTimeout;
  char answer = 0;
  const bool answered = writeFull(fd, message.data(), message.size(), deadline) && readFull(fd, &answer, 1, deadline);
  ::close(fd);
  if (!answered) return HandOver::Failed;
  return answer == 1 ? HandOver::Taken : HandOver::Refused;
}

// The lock's files in the folder, without their endings.
std::string filesStem(const std::string& folder, const std::string& key) {
  return folder + "/wexa-instance-" + keyDigest(key).substr(0, 32);
}

}  // namespace

std::string singleInstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && privateFolder(runtime)) return runtime;
  const std::string own = std::string(g_get_tmp_dir()) + "/wexa-" + std::to_string(::getuid());
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return privateFolder(own) ? own : std::string();
}

std::string singleInstanceSocketPath(const std::string& folder, const std::string& key) {
  return filesStem(folder, key) + ".sock";
}

std::optional<std::unique_ptr<SingleInstanceLock>> acquireWithFile(const std::string& key, const InstanceStart& self,
                                                                   const StartHandler& onStart) {
  const std::string folder = singleInstanceFolder();
  if (folder.empty()) return std::nullopt;
  const std::string socketPath = singleInstanceSocketPath(folder, key);
  const std::string lockPath = filesStem(folder, key) + ".lock";
  const auto deadline = Clock::now() + kFindHolderTimeout;
  for (;;) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      logf("wexa: single-instance lock: cannot open {}: {}", lockPath, std::strerror(errno));
      return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto lock = std::make_unique<FileLock>(fd, socketPath, onStart);
      std::string error;
      if (!lock->listen(error)) {
        logf("wexa: single-instance lock: later starts cannot reach this one ({}: {})", socketPath, error);
      }
      return lock;
    }
    if (errno != EWOULDBLOCK) {
      // Not held elsewhere: this folder's file system cannot lock.
      logf("wexa: single-instance lock: cannot lock {}: {}", lockPath, std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    ::close(fd);
    switch (handOver(socketPath, self)) {
      case HandOver::Taken:
        return nullptr;
      case HandOver::Refused:
        logLine("wexa: single-instance lock: the running instance refused this start");
        return nullptr;
      case HandOver::Failed:
        logLine("wexa: single-instance lock: cannot hand this start to the running instance");
        return nullptr;
      case HandOver::NoHolder:
        break;
    }
    // The holder has the lock but no socket yet, or has just ended.
    if (Clock::now() >= deadline) {
      logLine("wexa: single-instance lock: the running instance does not answer");
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace wexa::gtk
