// The single-instance lock between real processes: the test binary starts
// copies of itself (--single-instance-child) that take the lock or hand
// their start to the holder, on a private session bus and, without a bus,
// with the file lock in a private runtime folder.
#include "wexa/internal/linux/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wexa/app.hpp"
#include "wexa/internal/linux/single_instance_file.hpp"
#include "wexa/internal/linux/testing/private_bus.hpp"
#include "wexa/internal/linux/testing/xvfb.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/environment.hpp"
#include "wexa/internal/testing/temp_folder.hpp"

namespace wexa::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildFlag = "--single-instance-child";
constexpr int kHeldExit = 10;

// Each byte becomes two lowercase hex digits, high half first, so "A" (0x41) gives "41" and an
// empty string gives an empty one. Spaces, newlines and NUL bytes in a start then cannot break the
// space-separated, newline-ended lines the child prints.
std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Reads the text two digits at a time, reversing hex; a lone trailing digit is dropped.
std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// One start as a line: "start <cwd>" then " :<arg>" per argument, in hex.
std::string startLine(const InstanceStart& s) {
  // The folder always comes first, even when it is empty, so the parser can take the token after
  // "start" as the folder without looking for a marker.
  std::string line = "start " + hex(s.cwd);
  // The ':' keeps an empty argument visible as a token of its own: {"a", ""} gives " :61 :".
  for (const std::string& a : s.args) line += " :" + hex(a);
  return line + "\n";
}

// Expects a line without its "\n". The first space ends the word "start", the next token is the
// folder, and each later token is an argument with its ':' skipped (at + 2). Example: "start 2f
// :61 :" gives cwd "/" and args {"a", ""}; "start 2f" gives no arguments, because next is npos and
// the loop is skipped.
InstanceStart parseStartLine(const std::string& line) {
  InstanceStart s;
  std::size_t at = line.find(' ');
  std::size_t next = line.find(' ', at + 1);
  s.cwd = unhex(line.substr(at + 1, next - at - 1));
  while (next != std::string::npos) {
    at = next;
    next = line.find(' ', at + 1);
    s.args.push_back(unhex(line.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2)));
  }
  return s;
}

// write may take only part of the bytes, so this loops until all are written; on an error or a
// zero-byte write it stops without reporting.
void writeAll(int fd, const std::string& s) {
  for (std::size_t at = 0; at < s.size();) {
    const ssize_t n = ::write(fd, s.data() + at, s.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// The child: waits for a line on standard input (all children of a test
// start together), then takes the lock of the key with its own start. The
// holder prints "held <mechanism>" and each later start, and keeps the lock
// until its standard input ends.
int childMain(int argc, char** argv) {
  // The flag, the mode and the key are all needed after the program path.
  if (argc < 4) return 2;
  const std::string mode = argv[2];
  const std::string key = argv[3];
  // The "app" mode does not wait for the go line; it exits kHeldExit when it got the lock and 0
  // when its start was handed to the holder.
  if (mode == "app") {
    // Through the framework, as a program asks.
    App.SetName(key);
    return App.RequestSingleInstanceLock() ? kHeldExit : 0;
  }
  // Blocks until the parent's go() writes a newline; if the pipe closes, read returns and the
  // child goes on anyway.
  char go = 0;
  (void)!::read(0, &go, 1);
  std::mutex mu;  // one line at a time
  // currentStart() is this process's own start. While this process holds, the handler prints each
  // later start as a line; mu keeps those lines and the "held" line from mixing on standard
  // output.
  auto lock = acquireSingleInstanceLock(key, currentStart(), [&](InstanceStart s) {
    const std::lock_guard l(mu);
    writeAll(1, startLine(s));
  });
  // No lock: the start was handed over, and 0 is the exit code the tests expect of a later start.
  if (!lock) return 0;
  {
    const std::lock_guard l(mu);
    writeAll(1, std::string("held ") + lock->mechanism() + "\n");
  }
  char buf[64];
  // Reads until the parent closes the pipe (closeInput) or dies; meanwhile the lock is held and
  // later starts keep reaching the handler.
  while (::read(0, buf, sizeof buf) > 0) {
  }
  // The lock is let go explicitly, before the process exits.
  lock.reset();
  return kHeldExit;
}

// Children run this same test binary, found through /proc.
std::string selfExe() { return fs::read_symlink("/proc/self/exe").string(); }

// A copy of this binary as a child, with pipes to its standard input and
// output.
struct Child {
  // Stays -1 when spawning fails, so the destructor kills nothing.
  GPid pid = -1;
  // The parent's ends of the pipes to the child's standard input and output.
  int in = -1;
  int out = -1;
  InstanceStart start;  // what it hands over
  // Filled once the child is reaped: its exit code, or 128 plus the signal number.
  std::optional<int> status;

  // A child still running is killed and reaped, so no process or zombie outlives the test.
  ~Child() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }

  // One newline frees the child from its read on standard input.
  void go() { writeAll(in, "\n"); }
  // Closing makes the child's read return 0, which ends its hold loop.
  void closeInput() {
    ::close(in);
    in = -1;
  }
  // Whether it has ended (its exit code kept).
  bool ended() {
    if (status) return true;
    int st = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so this polls without blocking.
    if (::waitpid(pid, &st, WNOHANG) != pid) return false;
    // A child killed by SIGKILL (9) is recorded as 137.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }
  // Waits for the end (at most a minute: a child that hangs fails the test).
  int wait() {
    // 6000 rounds of 10 ms is a minute; a child still running then gives -1.
    for (int i = 0; i < 6000 && !ended(); ++i) std::this_thread::sleep_for(10ms);
    return status.value_or(-1);
  }
  // Reads until end of file, so it blocks unless the child has ended or closed its output.
  std::string output() {
    std::string s;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
};

std::unique_ptr<Child> spawnChild(const std::string& mode, const std::string& key,
                                  const std::vector<std::string>& extra, const std::string& cwd) {
  auto c = std::make_unique<Child>();
  const std::string exe = selfExe();
  // The child sees argv as: program, flag, mode, key, then the extra arguments.
  std::vector<std::string> args = {exe, kChildFlag, mode, key};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // The pointers point into the strings of args, which lives until the spawn call is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  // The environment is inherited, so the bus address and XDG_RUNTIME_DIR set by a test reach the
  // child. DO_NOT_REAP_CHILD leaves the child to waitpid in Child, and cwd becomes the child's
  // working folder and so the folder of its start.
  const gboolean ok = g_spawn_async_with_pipes(cwd.c_str(), argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                               nullptr, &c->pid, &c->in, &c->out, nullptr, &err);
  if (!ok) {
    ADD_FAILURE() << "cannot start the child: " << err->message;
    g_error_free(err);
    // Reset so the destructor kills nothing.
    c->pid = -1;
    return c;
  }
  // The expected start leaves out the program path and keeps the flag onward; it is what the tests
  // compare the holder's view against.
  c->start.args.assign(args.begin() + 1, args.end());
  c->start.cwd = cwd;
  return c;
}

// Lets the child take the lock of its key and expects it to hold it, then
// lets it end.
void expectChildHolds(Child& child, const std::string& mechanism) {
  child.go();
  char line[64] = {};
  // A single read is expected to bring the whole "held" line; one byte is kept back for the
  // terminating zero.
  ASSERT_GT(::read(child.out, line, sizeof line - 1), 0);
  EXPECT_EQ(std::string(line), "held " + mechanism + "\n");
  // Ending its input ends the hold, and the child exits with kHeldExit.
  child.closeInput();
  EXPECT_EQ(child.wait(), kHeldExit);
}

// Later starts as the holder in this process sees them.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<InstanceStart> starts;

  // Each start is added under mu and the waiters are woken after the lock is released.
  StartHandler handler() {
    return [this](InstanceStart s) {
      {
        const std::lock_guard lock(mu);
        starts.push_back(std::move(s));
      }
      cv.notify_all();
    };
  }
  // Waits at most 30 s and returns whatever has arrived by then, so callers must check the count.
  std::vector<InstanceStart> waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 30s, [&] { return starts.size() >= n; });
    return starts;
  }
  // A snapshot taken without waiting.
  std::vector<InstanceStart> now() {
    const std::lock_guard lock(mu);
    return starts;
  }
};

// A private (0700, as the file lock wants its folder) temporary folder of
// this test process, removed at the end, with subfolders made on request.
class TempFolder {
 public:
  // folder_ is made before the body runs, so its mode can be set here.
  TempFolder() { ::chmod(path().c_str(), 0700); }
  std::string path() const { return folder_.path().string(); }
  // Makes any missing parents too; calling it again with the same name returns the same path.
  std::string sub(const std::string& name) const {
    fs::create_directories(path() + "/" + name);
    return path() + "/" + name;
  }

 private:
  wexa::testing::TempFolder folder_{"wexa-si-"};
};

using wexa::testing::ScopedEnv;

// The process id and a counter keep keys apart between test processes and between calls: the first
// uniqueKey("exact") in process 1234 is "exact.1234.1".
std::string uniqueKey(const std::string& base) {
  static int n = 0;
  return base + "." + std::to_string(::getpid()) + "." + std::to_string(++n);
}

TEST(SingleInstanceNames, EveryKeyGetsAValidNameOfItsOwn) {
  // Two keys that differ only in byte 301 must still get different names, each at most 255 bytes
  // long.
  const std::string longKey(300, 'x');
  const std::string keys[] = {"Terravo",
                              "com.example.Terravo",
                              "com_example_Terravo",
                              "com-example-Terravo",
                              "a.b",
                              "a_b",
                              "a-b",
                              "a/b",
                              "",
                              "_",
                              "1abc",
                              "_1abc",
                              "ünï",
                              "__",
                              longKey,
                              longKey + "y",
                              "with space"};
  // Any two keys that get the same name make insert fail.
  std::set<std::string> names;
  for (const std::string& key : keys) {
    const std::string name = singleInstanceBusName(key);
    SCOPED_TRACE(key + " -> " + name);
    EXPECT_TRUE(g_dbus_is_name(name.c_str()));
    EXPECT_FALSE(g_dbus_is_unique_name(name.c_str()));
    EXPECT_LE(name.size(), 255u);
    // rfind at position 0 is a prefix test.
    EXPECT_EQ(name.rfind("org.wexa.SingleInstance.", 0), 0u);
    EXPECT_TRUE(names.insert(name).second) << "two keys share a name";
    EXPECT_EQ(singleInstanceBusName(key), name) << "not stable";
  }
  // A key that is already a valid element stays readable.
  EXPECT_EQ(singleInstanceBusName("Terravo"), "org.wexa.SingleInstance.Terravo");
  EXPECT_EQ(singleInstanceBusName("_1abc"), "org.wexa.SingleInstance._1abc");
}

TEST(SingleInstanceBounds, StartsWithinTheBoundsAreAccepted) {
  // Argument bytes and folder bytes are counted together: half + (half - 1) + one byte of "/" is
  // the largest start accepted here, and a second argument of half bytes goes one over.
  const std::size_t half = kMaxStartBytes / 2;
  const struct {
    const char* name;
    InstanceStart start;
    bool ok;
  } cases[] = {
      {"nothing", {{}, ""}, true},
      {"most arguments", {std::vector<std::string>(kMaxStartArgs, "a"), "/"}, true},
      {"one argument too many", {std::vector<std::string>(kMaxStartArgs + 1), "/"}, false},
      {"most bytes", {{std::string(half, 'a'), std::string(half - 1, 'b')}, "/"}, true},
      {"one byte too many", {{std::string(half, 'a'), std::string(half, 'b')}, "/"}, false},
      {"folder counts too", {{std::string(kMaxStartBytes - 1, 'a')}, "/x"}, false},
      {"NUL in an argument", {{"a", std::string("b\0c", 3)}, "/"}, false},
      {"NUL in the folder", {{"a"}, std::string("/t\0mp", 5)}, false},
  };
  // acceptableStart is the one check both mechanisms apply to a start.
  for (const auto& c : cases) EXPECT_EQ(acceptableStart(c.start), c.ok) << c.name;
}

// The behaviour both mechanisms share, run with a private session bus and
// with no bus (the file lock in a private runtime folder).
class SingleInstance : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // "bus" runs on a private session bus. "file" unsets the bus address so the lock falls back to
    // the file, in a fresh runtime folder of mode 0700.
    if (std::string(GetParam()) == "bus") {
      bus_ = std::make_unique<testing::PrivateBus>();
    } else {
      noBus_.emplace("DBUS_SESSION_BUS_ADDRESS", nullptr);
      runtime_.emplace("XDG_RUNTIME_DIR", runtimeDir_.sub("run").c_str());
      ::chmod((runtimeDir_.path() + "/run").c_str(), 0700);
    }
  }

  // Members are destroyed in reverse order, so the environment is restored and the bus is gone
  // before the folders are removed.
  TempFolder runtimeDir_;
  TempFolder folders_;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::optional<ScopedEnv> noBus_;
  std::optional<ScopedEnv> runtime_;
};

TEST_P(SingleInstance, LaterStartsArriveExactlyAtTheHolder) {
  const std::string key = uniqueKey("exact");
  Received received;
  // This process is the holder, and received records every start handed to it.
  auto lock = acquireSingleInstanceLock(key, currentStart(), received.handler());
  ASSERT_TRUE(lock);
  // The mechanism chosen must be the one the parameter set up.
  EXPECT_STREQ(lock->mechanism(), GetParam());

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string folder;
  } cases[] = {
      {"no arguments", {}, "plain"},
      {"a URL", {"terravo://open?seed=a b&x=1"}, "with space"},
      {"empty and dashed", {"", "--flag", "-", "--", "a=b"}, "ünïcödé"},
      {"bytes that are not UTF-8", {"\xff\xfe", "caf\xe9"}, "caf\xe9"},
      {"quotes and newlines", {"\"'\\", "line\nbreak", "tab\there"}, "q'uote"},
  };
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a fresh child in a subfolder of its own, whose path is the folder its start
    // must carry.
    auto child = spawnChild("start", key, c.args, folders_.sub(c.folder));
    child->go();
    // Exit code 0 means the child handed its start over rather than holding the lock.
    ASSERT_EQ(child->wait(), 0) << "the later start did not end as told";
    // Each case adds one start, so the newest is at back().
    const auto seen = received.waitFor(++expected);
    ASSERT_EQ(seen.size(), expected);
    EXPECT_EQ(seen.back().args, child->start.args);
    EXPECT_EQ(seen.back().cwd, child->start.cwd);
  }
}

TEST_P(SingleInstance, OfStartsAtTheSameMomentExactlyOneHoldsAndTheOthersArrive) {
  const std::string key = uniqueKey("race");
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kStarts; ++i) {
    children.push_back(spawnChild("start", key, {"n=" + std::to_string(i)}, folders_.sub("c" + std::to_string(i))));
  }
  // All go lines are sent close together, so the children race for the lock.
  for (auto& c : children) c->go();
  // Every start but the holder ends once handed over.
  auto endedCount = [&] {
    int n = 0;
    for (auto& c : children) n += c->ended() ? 1 : 0;
    return n;
  };
  // Polls for up to a minute until every child but one has ended.
  for (int i = 0; i < 6000 && endedCount() < kStarts - 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(endedCount(), kStarts - 1);
  Child* holder = nullptr;
  for (auto& c : children) {
    if (!c->ended()) {
      holder = c.get();
    } else {
      // Each child that ended must have handed its start over; its last argument "n=i" names it.
      EXPECT_EQ(*c->status, 0) << c->start.args.back();
    }
  }
  ASSERT_NE(holder, nullptr);
  holder->closeInput();
  EXPECT_EQ(holder->wait(), kHeldExit);

  // Read only after the holder ended, so the read reaches end of file.
  const std::string out = holder->output();
  std::vector<InstanceStart> seen;
  int heldLines = 0;
  // Every line the child prints ends with "\n".
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("held ", 0) == 0) {
      ++heldLines;
      EXPECT_EQ(line, std::string("held ") + GetParam());
    } else {
      seen.push_back(parseStartLine(line));
    }
  }
  EXPECT_EQ(heldLines, 1);
  std::vector<InstanceStart> want;
  for (auto& c : children) {
    if (c.get() != holder) want.push_back(c->start);
  }
  // Starts may arrive in any order; the "n=i" argument makes sorting by args unambiguous.
  auto order = [](const InstanceStart& a, const InstanceStart& b) { return a.args < b.args; };
  std::sort(seen.begin(), seen.end(), order);
  std::sort(want.begin(), want.end(), order);
  // Each start but the holder's arrives, and arrives once.
  EXPECT_EQ(seen, want);
}

TEST_P(SingleInstance, DistinctKeysDoNotBlockEachOther) {
  // Keys whose names differ only by the characters a bus name cannot hold.
  const std::string base = uniqueKey("distinct");
  Received received;
  // Both keys are held by this process at once, and neither may refuse the other.
  auto dotted = acquireSingleInstanceLock(base + ".a.b", currentStart(), received.handler());
  auto dashed = acquireSingleInstanceLock(base + ".a-b", currentStart(), received.handler());
  EXPECT_TRUE(dotted);
  EXPECT_TRUE(dashed);
  // Another process with a third key holds it too.
  auto child = spawnChild("start", base + ".a_b", {}, folders_.sub("other"));
  expectChildHolds(*child, GetParam());
  // None of the three keys handed a start to another.
  EXPECT_TRUE(received.now().empty());
}

TEST_P(SingleInstance, AReleasedLockGoesToTheNextStart) {
  const std::string key = uniqueKey("released");
  Received received;
  auto lock = acquireSingleInstanceLock(key, currentStart(), received.handler());
  ASSERT_TRUE(lock);
  // A second take of a held key refuses and hands {"again"} to the holder, so a null handler is
  // enough here.
  auto refused = acquireSingleInstanceLock(key, {{"again"}, "/"}, nullptr);
  EXPECT_FALSE(refused);
  ASSERT_EQ(received.waitFor(1).size(), 1u);
  // Releasing the lock makes the key free for the next start.
  lock.reset();
  // With the holder gone, a later start holds the lock itself.
  auto child = spawnChild("start", key, {}, folders_.sub("next"));
  expectChildHolds(*child, GetParam());
  // The child held the lock itself, so nothing more reached this process.
  EXPECT_EQ(received.now().size(), 1u);
}

// Calls a holder as a hostile or broken later start might, straight on the
// bus, and expects each call refused with the error named.
TEST(SingleInstanceBus, MalformedCallsAreRefusedAndTheHolderStaysUp) {
  testing::PrivateBus bus;
  const std::string key = uniqueKey("hostile");
  Received received;
  auto lock = acquireSingleInstanceLock(key, currentStart(), received.handler());
  ASSERT_TRUE(lock);
  ASSERT_STREQ(lock->mechanism(), "bus");
  // A raw client connection to the private bus, registered as a bus client, so that calls can be
  // made with any parameters.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(conn, nullptr);
  const std::string name = singleInstanceBusName(key);

  // A byte array ("ay") with elements of one byte.
  auto bytes = [](const std::string& s) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
  };
  // Builds the (aayay) tuple of a start: the arguments and the folder as byte arrays.
  auto start = [&](const std::vector<std::string>& args, const std::string& cwd) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("aay"));
    for (const std::string& a : args) g_variant_builder_add_value(&b, bytes(a));
    GVariant* children[] = {g_variant_builder_end(&b), bytes(cwd)};
    return g_variant_new_tuple(children, 2);
  };
  const std::size_t half = kMaxStartBytes / 2;
  const struct {
    const char* name;
    const char* method;
    std::function<GVariant*()> parameters;
    GDBusError error;
  } cases[] = {
      {"strings instead of bytes", "Start",
       [] {
         const gchar* strv[] = {"terravo://x", nullptr};
         // An array of strings and a string: the right shape, the wrong types.
         return g_variant_new("(^ass)", strv, "/tmp");
       },
       G_DBUS_ERROR_INVALID_ARGS},
      {"no parameters", "Start", [] { return static_cast<GVariant*>(nullptr); }, G_DBUS_ERROR_INVALID_ARGS},
      {"one argument too many", "Start", [&] { return start(std::vector<std::string>(kMaxStartArgs + 1), "/"); },
       G_DBUS_ERROR_INVALID_ARGS},
      {"one byte too many", "Start",
       [&] {
         return start({std::string(half, 'a'), std::string(half, 'b')}, "/");
       },
       G_DBUS_ERROR_INVALID_ARGS},
      {"a huge folder", "Start", [&] { return start({}, std::string(kMaxStartBytes + 1, 'f')); },
       G_DBUS_ERROR_INVALID_ARGS},
      {"NUL in an argument", "Start", [&] { return start({std::string("a\0b", 3)}, "/"); }, G_DBUS_ERROR_INVALID_ARGS},
      {"an unknown method", "Stop", [&] { return start({}, "/"); }, G_DBUS_ERROR_UNKNOWN_METHOD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GError* err = nullptr;
    // Waits up to 30 s for each reply; no reply type is given because every case must fail.
    GVariant* r =
        g_dbus_connection_call_sync(conn, name.c_str(), kSingleInstancePath, kSingleInstanceInterface, c.method,
                                    c.parameters(), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
    EXPECT_EQ(r, nullptr);
    if (r != nullptr) g_variant_unref(r);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(g_error_matches(err, G_DBUS_ERROR, c.error)) << err->message;
    g_error_free(err);
  }
  EXPECT_TRUE(received.now().empty());
  // Still serving: the largest start allowed arrives whole.
  const std::vector<std::string> most(kMaxStartArgs, "x");
  GError* err = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(conn, name.c_str(), kSingleInstancePath, kSingleInstanceInterface, "Start",
                                  start(most, "/w"), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
  ASSERT_NE(r, nullptr) << err->message;
  g_variant_unref(r);
  const auto seen = received.waitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (InstanceStart{most, "/w"}));
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
}

// Talks to the file lock's socket as a hostile or broken later start might.
TEST(SingleInstanceFile, MalformedHandOversAreRefusedAndTheHolderStaysUp) {
  TempFolder runtime;
  // With no bus the lock falls back to the file in this runtime folder.
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  const std::string key = uniqueKey("hostile-file");
  Received received;
  auto lock = acquireSingleInstanceLock(key, currentStart(), received.handler());
  ASSERT_TRUE(lock);
  ASSERT_STREQ(lock->mechanism(), "file");
  // The socket path is derived the same way the lock derives it.
  const std::string path = singleInstanceSocketPath(runtime.path(), key);

  // Numbers go in the machine's byte order, as the hand-over uses them.
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  // A field is its 32-bit length followed by its bytes.
  auto field = [&](const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; };
  // Sends the bytes, ends the sending side and returns the answer byte
  // (-1: the holder closed without one).
  auto send = [&](const std::string& message) {
    // Each message goes over a new connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    ::close(fd);
    // -1 means the holder closed the connection without answering.
    return n == 1 ? int(answer) : -1;
  };
  const std::size_t half = kMaxStartBytes / 2;
  const struct {
    const char* name;
    std::string message;
    int answer;
  } cases[] = {
      {"nothing", "", -1},
      {"a cut-off count", "\x01\x00", -1},
      {"arguments missing", u32(3) + field("a"), -1},
      {"a length beyond the message", u32(1) + u32(100) + "abc", -1},
      {"one argument too many", u32(kMaxStartArgs + 1), 0},
      {"a huge count", u32(0xffffffffu), 0},
      {"one byte too many", u32(2) + u32(half) + std::string(half, 'a') + u32(half + 1), 0},
      {"a huge length", u32(1) + u32(0xffffffffu), 0},
      {"NUL in an argument", u32(1) + field(std::string("a\0b", 3)) + field("/"), 0},
      {"NUL in the folder", u32(0) + field(std::string("/\0", 2)), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.message), c.answer) << c.name;
  EXPECT_TRUE(received.now().empty());
  // Still serving.
  EXPECT_EQ(send(u32(2) + field("--open") + field("") + field("/w")), 1);
  const auto seen = received.waitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (InstanceStart{{"--open", ""}, "/w"}));
}

TEST(SingleInstanceFile, TheLockIsKeptOnlyInAFolderOfTheUsersOwn) {
  TempFolder temp;
  // 0755 lets other users enter the folder, so it must be refused.
  const std::string open = temp.sub("open");
  ::chmod(open.c_str(), 0755);
  const std::string own = temp.sub("own");
  ::chmod(own.c_str(), 0700);
  const std::string link = temp.path() + "/link";
  // A link is refused even though its target is 0700.
  fs::create_directory_symlink(own, link);
  ScopedEnv tmp("TMPDIR", temp.sub("tmp").c_str());
  // The fallback is the temporary folder plus "wexa-" and the user id, as in ".../tmp/wexa-1000"
  // for uid 1000.
  const std::string fallback = std::string(g_get_tmp_dir()) + "/wexa-" + std::to_string(::getuid());
  const struct {
    const char* name;
    const char* runtime;
    std::string folder;
  } cases[] = {
      {"the runtime folder", own.c_str(), own},
      {"not set", nullptr, fallback},
      {"others may enter", open.c_str(), fallback},
      {"a link", link.c_str(), fallback},
      {"relative", "run", fallback},
  };
  for (const auto& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(singleInstanceFolder(), c.folder) << c.name;
  }
  struct stat st {};
  // lstat checks the fallback itself: a real folder of mode 0700, not a link.
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Through the framework: the program's first start holds the lock, a second
// start's RequestSingleInstanceLock says false and its start reaches the
// first's OnSecondInstance listeners on the main thread.
TEST(SingleInstanceApp, ASecondStartReachesTheListenersOnTheMainThread) {
  testing::PrivateBus bus;
  TempFolder folders;
  const std::string key = uniqueKey("app");
  App.SetName(key);
  // The first start of the key holds the lock.
  ASSERT_TRUE(App.RequestSingleInstanceLock());
  const auto mainThread = std::this_thread::get_id();
  std::vector<SecondInstanceEvent> seen;  // main thread only
  // Stays true only if every event came on the main thread.
  bool onMain = true;
  App.OnSecondInstance([&](const SecondInstanceEvent& e) {
    onMain = onMain && std::this_thread::get_id() == mainThread;
    seen.push_back(e);
    // Quitting after the first event makes Run return.
    App.Quit();
  });
  std::unique_ptr<Child> child;
  int childExit = -1;
  std::jthread worker;
  App.WhenReady([&] {
    // The child is spawned and awaited on another thread once the app is ready, so the main loop
    // stays free to take the hand-over.
    worker = std::jthread([&] {
      child = spawnChild("app", key, {"terravo://open?id=3", "--flag"}, folders.sub("second start"));
      childExit = child->wait();
      // A child that did not hear false quits the app, so Run does not hang.
      if (childExit != 0) App.Quit();
    });
  });
  auto r = App.Run();
  ASSERT_TRUE(r) << r.error().message();
  // Assigning an empty jthread joins the worker before child and childExit are read.
  worker = {};
  EXPECT_EQ(childExit, 0) << "the second start did not hear false";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(seen[0].Args, child->start.args);
  EXPECT_EQ(seen[0].WorkingDirectory, child->start.cwd);
}

// The framework's hooks: a key this process holds is answered from its lock,
// and a relaunch gives the lock up so that the new process can take it.
TEST(SingleInstanceApp, ARelaunchGivesTheLockUp) {
  testing::PrivateBus bus;
  TempFolder folders;
  const std::string key = uniqueKey("relaunch");
  const auto& hooks = detail::hooks();
  ASSERT_TRUE(hooks.acquireSingleInstanceLock);
  ASSERT_TRUE(hooks.releaseSingleInstanceLock);
  ASSERT_TRUE(hooks.acquireSingleInstanceLock(key));
  // Asking again for a key this process holds is answered from its own lock.
  EXPECT_TRUE(hooks.acquireSingleInstanceLock(key));
  EXPECT_FALSE(acquireSingleInstanceLock(key, {{}, "/"}, nullptr)) << "the hook's lock is not system-wide";
  // Releasing makes the key free, so the child then holds it on the bus.
  hooks.releaseSingleInstanceLock();
  auto child = spawnChild("start", key, {}, folders.sub("relaunched"));
  expectChildHolds(*child, "bus");
}

// The parameters "bus" and "file" become the suffixes of the test names.
INSTANTIATE_TEST_SUITE_P(Mechanisms, SingleInstance, ::testing::Values("bus", "file"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
}  // namespace wexa::gtk

int main(int argc, char** argv) {
  // The child flag is checked before the tests start, so a child never runs as a test binary.
  if (argc > 1 && std::strcmp(argv[1], wexa::gtk::kChildFlag) == 0) return wexa::gtk::childMain(argc, argv);
  return wexa::gtk::testing::runTestsWithDisplay(argc, argv);
}
