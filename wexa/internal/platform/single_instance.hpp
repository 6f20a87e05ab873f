// What the platforms' single-instance locks share: the start a later
// process hands over to the holder, the bounds a holder accepts, the held
// lock, and the framework hooks that keep the locks a process holds.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wexa::platform {

// A start of the application: its arguments after the program's name, and
// its working folder, as the system gives them (on Linux bytes that need not
// be UTF-8; on Windows UTF-8 from the system's UTF-16).
struct InstanceStart {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceStart&) const = default;
};

// What a holder accepts from a later start; more is refused. The byte bound
// counts the arguments and the folder together (on the wire, with the
// platform's framing).
inline constexpr std::size_t kMaxStartArgs = 4096;
inline constexpr std::size_t kMaxStartBytes = std::size_t{1} << 20;

// A held single-instance lock. Destroying it releases the lock and stops
// serving later starts.
class SingleInstanceLock {
 public:
  virtual ~SingleInstanceLock() = default;
  // Which mechanism holds the lock ("bus", "file", "mutex", "process").
  virtual const char* mechanism() const = 0;
};

// Called for each later start the holder receives.
using StartHandler = std::function<void(InstanceStart)>;

// A platform's way to take the lock of a key: null when another process
// holds it (self has then been handed to it), else the held lock, through
// which later starts reach onStart.
using AcquireLock =
    std::function<std::unique_ptr<SingleInstanceLock>(const std::string& key, const InstanceStart& self, StartHandler)>;

// Makes acquire the framework's single-instance lock: each key is taken at
// most once per process (asking again answers from the lock held), the locks
// are kept to the end of the process or until a relaunch gives them up, and
// later starts are reported through App.secondInstance. Returns true, for use
// in a static initialiser.
bool installSingleInstanceLock(AcquireLock acquire, std::function<InstanceStart()> currentStart);

}  // namespace wexa::platform
