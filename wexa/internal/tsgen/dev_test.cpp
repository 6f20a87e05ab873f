// The development handshake: the signal's timing rules and the socket
// client, against a Unix-domain socket that the test listens on.
#include "wexa/dev.hpp"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "wexa/internal/testing/environment.hpp"

#include "wexa/internal/runtime.hpp"

namespace {

using wexa::detail::ReadySignal;

// Collects what the signal sends, from any thread.
struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> paths;

  std::function<void(const std::string&)> sender() {
    return [this](const std::string& p) {
      const std::lock_guard lock(mu);
      paths.push_back(p);
      cv.notify_all();
    };
  }
  // Waits (at most a minute) for n sends.
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::minutes(1), [&] { return paths.size() >= n; });
  }
  std::size_t count() {
    const std::lock_guard lock(mu);
    return paths.size();
  }
};

TEST(DevHandshake, TakingTheVariableRemovesIt) {
  wexa::testing::setEnv("WEXA_READY_SOCKET", "/tmp/some.sock");
  EXPECT_EQ(wexa::detail::takeReadySocket(), "/tmp/some.sock");
  EXPECT_EQ(std::getenv("WEXA_READY_SOCKET"), nullptr);
  EXPECT_EQ(wexa::detail::takeReadySocket(), "");
}

TEST(DevHandshake, TheFrameworkHooksAreInstalled) {
  // This process was started without the variable: nobody supervises it.
  ASSERT_TRUE(wexa::detail::hooks().supervised);
  ASSERT_TRUE(wexa::detail::hooks().signalDevReady);
  EXPECT_FALSE(wexa::detail::hooks().supervised());
  wexa::detail::hooks().signalDevReady();  // does nothing
}

TEST(DevHandshake, WhoIsSupervised) {
  struct Case {
    std::string socket;
    bool production;
    bool supervised;
  };
  const std::vector<Case> cases = {
      {"", false, false},
      {"/tmp/x.sock", false, true},
      {"/tmp/x.sock", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    Sent sent;
    ReadySignal s({.socket = c.socket,
                   .production = [&] { return c.production; },
                   .windowsExist = [] { return false; },
                   .send = sent.sender()});
    EXPECT_EQ(s.supervised(), c.supervised) << c.socket << " " << c.production;
    s.signal();
    if (c.supervised) {
      ASSERT_TRUE(sent.waitFor(1));
      EXPECT_EQ(sent.paths, std::vector<std::string>{c.socket});
    } else {
      // Unsupervised: signal decides at once and starts no sender.
      EXPECT_EQ(sent.count(), 0u);
    }
  }
}

TEST(DevHandshake, ReadyWithoutWindowsSignalsAtOnceAndOnlyOnce) {
  Sent sent;
  ReadySignal s({.socket = "/tmp/s", .production = [] { return false; }, .windowsExist = [] { return false; },
                 .fallback = std::chrono::hours(1), .send = sent.sender()});
  s.signal();
  ASSERT_TRUE(sent.waitFor(1));
  s.signal();
  s.signal();
  EXPECT_EQ(sent.count(), 1u) << "once per process";
}

TEST(DevHandshake, ReadyWithWindowsWaitsForTheFirstWindow) {
  Sent sent;
  ReadySignal s({.socket = "/tmp/s", .production = [] { return false; }, .windowsExist = [] { return true; },
                 .fallback = std::chrono::hours(1), .send = sent.sender()});
  s.signal();  // the application became ready, windows exist: not yet
  EXPECT_EQ(sent.count(), 0u);
  s.signal();  // the first window is ready to show
  ASSERT_TRUE(sent.waitFor(1));
  s.signal();  // a later window
  EXPECT_EQ(sent.count(), 1u);
}

TEST(DevHandshake, ReadyWithWindowsSignalsAfterTheFallbackAtTheLatest) {
  Sent sent;
  ReadySignal s({.socket = "/tmp/s", .production = [] { return false; }, .windowsExist = [] { return true; },
                 .fallback = std::chrono::milliseconds(1), .send = sent.sender()});
  s.signal();
  ASSERT_TRUE(sent.waitFor(1)) << "no window reported, the fallback sends";
  EXPECT_EQ(sent.paths, std::vector<std::string>{"/tmp/s"});
}

#if defined(_WIN32)
TEST(DevHandshake, SendReadyLogsThatWindowsHasNoHandshakeYet) {
  ::testing::internal::CaptureStderr();
  wexa::detail::sendReady("");  // nobody waits: nothing to report
  wexa::detail::sendReady(R"(C:\tool\ready.sock)");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(R"(wexa: the development handshake is not available on Windows yet; no ready signal sent )"
                     R"(to C:\tool\ready.sock)"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(DevHandshake, SocketTests) {
  GTEST_SKIP() << "Linux only: the Unix-domain socket client of the handshake is not written for Windows yet";
}
#else
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() / ("wexa-ready-" + std::to_string(::getpid()) + ".sock")).string();
    ::unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd, 4), 0);
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  // Accepts one connection and reads it to its end.
  std::string acceptOne() {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) return "accept failed";
    std::string got;
    char buf[64];
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(c);
    return got;
  }
  std::string path;
  int fd = -1;
};

TEST_F(Listener, SendReadyWritesTheWordAndCloses) {
  // Failures are ignored and leave nothing behind: nothing reaches the tool
  // from them, then the good path gets exactly one connection.
  const std::vector<std::string> bad = {
      "",
      "/nonexistent/folder/ready.sock",
      std::string(200, 'x'),                              // longer than a socket path can be
      std::filesystem::temp_directory_path().string(),  // not a socket
  };
  for (const auto& p : bad) wexa::detail::sendReady(p);
  std::thread client([this] { wexa::detail::sendReady(path); });
  EXPECT_EQ(acceptOne(), "ready\n");
  client.join();
}

TEST_F(Listener, TheProcessSignalReachesTheTool) {
  ReadySignal s({.socket = path, .production = [] { return false; }, .windowsExist = [] { return false; }});
  s.signal();
  EXPECT_EQ(acceptOne(), "ready\n");
}
#endif

}  // namespace
