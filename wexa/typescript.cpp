/*
 * Builds the TypeScript bindings module and writes it to disk. A mutex-guarded, process-wide table
 * collects the events declared through DeclareEvent. GenerateTypeScript combines that table with
 * the bound services, leaving out internal ones and those without a description, and passes both
 * to tsgen. WriteTypeScript writes the text only when the bytes on disk differ. A static
 * initializer installs WriteTypeScript as the generateBindings hook.
 */
#include "wexa/typescript.hpp"

#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "wexa/internal/runtime.hpp"
#include "wexa/internal/tsgen/source.hpp"
#include "wexa/internal/tsgen/tsgen.hpp"
#include "wexa/ipc.hpp"
#include "wexa/paths.hpp"
#include "wexa/window.hpp"

namespace wexa {

namespace detail {

namespace {

// The process-wide list of declared events, appended to at any time and copied out under mu.
struct EventTable {
  std::mutex mu;
  std::vector<DeclaredEvent> list;
};

EventTable& events() {
  // A function-local static is constructed on first use, so DeclareEvent calls made during other
  // static initialization find it ready.
  static EventTable t;
  return t;
}

}  // namespace

void declareEvent(DeclaredEvent e) {
  auto& t = events();
  const std::lock_guard lock(t.mu);
  t.list.push_back(std::move(e));
}

std::vector<DeclaredEvent> declaredEvents() {
  auto& t = events();
  const std::lock_guard lock(t.mu);
  // Returns a copy so that callers can iterate without holding the lock.
  return t.list;
}

void resetDeclaredEventsForTesting() {
  auto& t = events();
  const std::lock_guard lock(t.mu);
  t.list.clear();
}

Result<void> emitEvent(Window& w, const std::string& name, Result<std::string> payload) {
  if (!payload) {
    // The event name is quoted through JSON when possible, and the payload's error stays attached
    // as the cause.
    auto quoted = encodeJSON(name);
    return fail(
        Error::wrap(fmt::format("wexa: cannot encode event {}: {}", quoted ? *quoted : name, payload.error().message()),
                    payload.error()));
  }
  w.sendEvent(name, *payload);
  return {};
}

}  // namespace detail

Result<std::string> GenerateTypeScript() {
  std::vector<tsgen::Service> services;
  for (const auto& s : detail::boundServices()) {
    // Internal services and services without a description are left out of the module.
    if (s.internal || s.description == nullptr) continue;
    services.push_back(tsgen::serviceFrom(s.name, *s.description));
  }
  std::vector<tsgen::Event> events;
  for (const auto& e : detail::declaredEvents()) events.push_back({e.name, e.type, e.where});
  tsgen::Sources sources;
  return tsgen::Generate(services, events, &sources);
}

namespace {

std::string systemError(int err) { return std::strerror(err); }

// Creates dir and its missing parents (permissions 0755 where folders have them).
Result<void> makeDirectories(const std::filesystem::path& dir) {
  // Recurses up to the first existing folder, then creates the missing ones on the way back down.
  // The parent_path() != dir test stops at a root whose parent is itself.
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = makeDirectories(dir.parent_path()); !r) return r;
  }
#if defined(_WIN32)
  const int made = ::_wmkdir(dir.c_str());
#else
  const int made = ::mkdir(dir.c_str(), 0755);
#endif
  // EEXIST counts as success, and the is_directory check below then fails if the existing entry is
  // a file.
  if (made != 0 && errno != EEXIST) {
    return fail(fmt::format("wexa: cannot create folder {}: {}", detail::utf8Path(dir), systemError(errno)));
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail(fmt::format("wexa: cannot create folder {}: not a folder", detail::utf8Path(dir)));
  }
  return {};
}

// Returns false when the file cannot be opened or read, so the caller writes it.
bool holds(const std::string& path, const std::string& content) {
  std::ifstream in(detail::pathFromUtf8(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream current;
  current << in.rdbuf();
  return !in.bad() && current.str() == content;
}

}  // namespace

Result<void> WriteTypeScript(const std::string& path) {
  if (path.empty()) return fail("wexa: no path to write the TypeScript bindings to");
  auto text = GenerateTypeScript();
  if (!text) return fail(std::move(text.error()));
  std::string content = std::move(*text);
  content.push_back('\n');
  // When the contents are already identical, nothing is written, so the file's modification time
  // stays as it was.
  if (holds(path, content)) return {};
  if (auto r = makeDirectories(detail::pathFromUtf8(path).parent_path()); !r) return r;
  if (const auto e = detail::writeFile(path, content)) {
    return fail(fmt::format("wexa: cannot write {}: {}", path, systemError(e->err)));
  }
  return {};
}

namespace {

// Every program that links the framework can write its bindings
// (App.Run with WEXA_GENERATE set).
[[maybe_unused]] const bool generateHookInstalled = [] {
  // The hook receives the destination path.
  detail::hooks().generateBindings = [](const std::string& path) { return WriteTypeScript(path); };
  return true;
}();

}  // namespace

}  // namespace wexa
