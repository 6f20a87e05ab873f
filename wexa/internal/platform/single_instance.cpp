// The framework's hooks over a platform's single-instance lock (see
// single_instance.hpp).
#include "wexa/internal/platform/single_instance.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa::platform {
namespace {

// The locks this process holds through the framework, one per key.
struct HeldLocks {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<SingleInstanceLock>> byKey{};
};
HeldLocks& heldLocks() {
  static auto* held = new HeldLocks();  // never destroyed: the locks go with the process
  return *held;
}

}  // namespace

bool installSingleInstanceLock(AcquireLock acquire, std::function<InstanceStart()> currentStart) {
  detail::hooks().acquireSingleInstanceLock = [acquire = std::move(acquire),
                                               currentStart = std::move(currentStart)](const std::string& key) {
    auto& held = heldLocks();
    const std::lock_guard lock(held.mu);
    if (held.byKey.contains(key)) return true;
    auto taken = acquire(key, currentStart(), [](InstanceStart start) {
      App.secondInstance(SecondInstanceEvent{std::move(start.args), std::move(start.cwd)});
    });
    if (!taken) return false;
    held.byKey.emplace(key, std::move(taken));
    return true;
  };
  detail::hooks().releaseSingleInstanceLock = [] {
    std::map<std::string, std::unique_ptr<SingleInstanceLock>> released;
    {
      auto& held = heldLocks();
      const std::lock_guard lock(held.mu);
      released.swap(held.byKey);
    }
    // Released here, outside the mutex.
  };
  return true;
}

}  // namespace wexa::platform
