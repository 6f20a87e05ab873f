// The single-instance lock without a session bus: an exclusive flock on a
// file in the user's runtime folder ($XDG_RUNTIME_DIR, else a private
// folder of the user's under the temporary folder), and a Unix socket next
// to it through which later starts reach the holder.
//
// The hand-over, in the machine's byte order: a 32-bit count of arguments;
// each argument as a 32-bit length and its bytes; the folder the same way.
// The holder answers one byte, 1 when it took the start, 0 when it refused
// it (a bound exceeded, a NUL byte, another user).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "wexa/internal/linux/single_instance.hpp"

namespace wexa::gtk {

// Takes the lock of the key, or hands `self` to its holder (null). Nothing
// when there is no private runtime folder to keep the lock in, or its file
// system cannot lock.
std::optional<std::unique_ptr<SingleInstanceLock>> acquireWithFile(const std::string& key, const InstanceStart& self,
                                                                   const StartHandler& onStart);

// The folder that holds the lock files, made when needed; empty when there
// is none that only this user can enter.
std::string singleInstanceFolder();

// The socket of the key's lock in the folder.
std::string singleInstanceSocketPath(const std::string& folder, const std::string& key);

}  // namespace wexa::gtk
