// The system-wide single-instance lock of an application on Windows, and the
// hand-over of a later start to the process that holds it.
//
// The lock is a named mutex in the session's namespace, derived from the
// key: the first process to create it holds it. The holder keeps a
// message-only window whose class is named after the key; a later start finds
// that window, sends it its arguments and working folder as WM_COPYDATA,
// allows the holder to take the foreground, and ends. The mutex goes away
// with the process that holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wexa/internal/platform/single_instance.hpp"

namespace wexa::windows {

using platform::InstanceStart;
using platform::kMaxStartArgs;
using platform::kMaxStartBytes;
using platform::SingleInstanceLock;
using platform::StartHandler;

// The name behind the mutex and the window class: "wexa-instance-", the key
// with every character other than [A-Za-z0-9._-] replaced by '_' (at most 160
// of them), '-' and 16 hex digits of a hash of the key, so that distinct keys
// get distinct names.
std::wstring singleInstanceName(const std::string& key);

// The message a later start sends: the folder, then each argument, each
// followed by a NUL byte. Decoding refuses anything over the bounds and a
// message that does not end in NUL.
std::string encodeStart(const InstanceStart& start);
std::optional<InstanceStart> decodeStart(std::string_view message);

// This process's start: its arguments after the program's name, read from
// the system as UTF-16, and the current folder.
InstanceStart currentStart();

// Takes the lock of the key. Null when another process holds it: `self` has
// then been handed to that process (or could not be within ten seconds in
// all, finding the holder and its answer included, which is logged) and
// this process should end. When the mutex cannot be made at all, the lock is
// this process's own (never null, logged).
std::unique_ptr<SingleInstanceLock> acquireSingleInstanceLock(const std::string& key, const InstanceStart& self,
                                                              StartHandler onStart);

}  // namespace wexa::windows
