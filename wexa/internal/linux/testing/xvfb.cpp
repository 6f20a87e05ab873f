#include "wexa/internal/linux/testing/xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wexa::gtk::testing {
namespace {

struct Server {
  pid_t pid = -1;
  std::string display;

  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
};

Server& server() {
  static Server s;
  return s;
}

// Reads the display number that Xvfb writes to -displayfd once it accepts
// connections.
std::string readDisplay(int fd) {
  std::string text;
  char buf[32];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

namespace {

// The program's path: argv0 itself when it names a path, else the first
// executable of that name in PATH.
std::string findProgram(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return argv0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

pid_t spawnServer(const char* const argv[], int reportFd) {
  const std::string program = findProgram(argv[0]);
  if (program.empty()) {
    errno = ENOENT;
    return -1;
  }
  // Forked rather than spawned so that the server is told to end when this
  // process dies, however it dies (a killed test run left servers behind).
  // The child only makes async-signal-safe calls before exec.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    // The report descriptor becomes 3; everything else closes on exec.
    if (::dup2(reportFd, 3) < 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  return pid;
}

std::string ensureDisplay() {
  Server& s = server();
  if (!s.display.empty()) return s.display;
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("xvfb: pipe: ") + std::strerror(errno));
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                        "-noreset", nullptr};
  const pid_t pid = spawnServer(argv, fds[1]);
  const int spawnErr = errno;
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    throw std::runtime_error(std::string("xvfb: cannot start Xvfb: ") + std::strerror(spawnErr));
  }
  std::string number = readDisplay(fds[0]);
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("xvfb: Xvfb did not report a display (is it installed?)");
  }
  s.pid = pid;
  s.display = ":" + number;
  ::setenv("DISPLAY", s.display.c_str(), 1);
  return s.display;
}

}  // namespace wexa::gtk::testing
