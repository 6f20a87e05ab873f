// The system-wide single-instance lock of an application on Linux, and the
// hand-over of a later start to the process that holds it.
//
// With a session bus, the lock is a well-known name derived from the key:
// the bus gives it to exactly one connection. The holder serves an object
// under that name whose Start method receives a later start's arguments and
// working folder; a later start that cannot own the name calls it and ends.
// Without a session bus, the lock is an exclusive flock on a file in the
// user's runtime folder, and the hand-over goes through a Unix socket next to
// it. Either lock goes away with the process that holds it.
#pragma once

#include <memory>
#include <string>

#include "wexa/internal/platform/single_instance.hpp"

namespace wexa::gtk {

using platform::InstanceStart;
using platform::kMaxStartArgs;
using platform::kMaxStartBytes;
using platform::SingleInstanceLock;
using platform::StartHandler;

// The bus object and interface through which later starts reach the holder.
inline constexpr const char* kSingleInstancePath = "/org/wexa/SingleInstance";
inline constexpr const char* kSingleInstanceInterface = "org.wexa.SingleInstance";

// The well-known bus name that stands for the key: "org.wexa.SingleInstance."
// and the key when it is a valid name element ([A-Za-z0-9_], not starting
// with a digit); otherwise the key with every other character replaced by
// '_', shortened as needed, then '-' and 16 hex digits of the key's SHA-256,
// so that distinct keys get distinct names. At most 255 characters.
std::string singleInstanceBusName(const std::string& key);

// The key's SHA-256 in hex digits (64), which the bus name and the lock's
// files take from when the key cannot be used as it is.
std::string keyDigest(const std::string& key);

// This process's start: /proc/self/cmdline without the program's name, and
// the current folder.
InstanceStart currentStart();

// Whether a start handed over is acceptable: within the bounds and without
// NUL bytes (which no argument or path contains).
bool acceptableStart(const InstanceStart& start);

// Takes the lock of the key. Null when another process holds it: `self` has
// then been handed to that process (or could not be, which is logged) and
// this process should end. When taken, later starts reach onStart until the
// lock is destroyed. With neither a session bus nor a usable runtime folder,
// the lock is this process's own (never null, logged).
std::unique_ptr<SingleInstanceLock> acquireSingleInstanceLock(const std::string& key, const InstanceStart& self,
                                                              StartHandler onStart);

}  // namespace wexa::gtk
