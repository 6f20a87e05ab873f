// TypeScript bindings for the page: a module with one object per bound
// service, an `events` object for the declared events, and a declaration for
// every named type their signatures reach. Programs write it by running with
// WEXA_GENERATE set to the module's path: App.Run then writes it and returns
// before any window opens. The module imports the page-side runtime
// "wexa-runtime" (wexa/runtime).
#pragma once

#include <source_location>
#include <string>
#include <vector>

#include "wexa/codec.hpp"
#include "wexa/error.hpp"
#include "wexa/types.hpp"

namespace wexa {

class Window;

// The module for the services bound so far (the framework's own left out)
// and the declared events; no trailing line feed.
Result<std::string> GenerateTypeScript();

// Generates the module and writes it, with one final line feed, to path;
// a file that already holds exactly these bytes is left untouched
// (modification time included). Missing parent folders are created (0755),
// the file is written with permissions 0644.
Result<void> WriteTypeScript(const std::string& path);

namespace detail {

struct DeclaredEvent {
  std::string name;
  const Type* type = nullptr;
  Location where;
};

void declareEvent(DeclaredEvent e);
std::vector<DeclaredEvent> declaredEvents();
// Tests only.
void resetDeclaredEventsForTesting();

// Sends an event whose payload is already encoded (or failed to encode:
// "wexa: cannot encode event %q: %w").
Result<void> emitEvent(Window& w, const std::string& name, Result<std::string> payload);

}  // namespace detail

// An event that the native side sends to pages, with a payload of type T.
// Declared events appear in the generated module, typed:
//
//   // A user was created.
//   inline const auto UserCreated = wexa::DeclareEvent<User>("user:created");
//   ...
//   UserCreated.Emit(*window, user);
//
// The page subscribes with events.userCreated.on(listener).
template <typename T>
class Event {
 public:
  const std::string& Name() const noexcept { return name_; }

  // Sends the event to the page of w (held until the page is ready).
  Result<void> Emit(Window& w, const T& payload) const { return detail::emitEvent(w, name_, encodeJSON(payload)); }

 private:
  template <typename U>
  friend Event<U> DeclareEvent(std::string name, std::source_location where);
  explicit Event(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Declares an event; the place of the declaration is where its documentation
// comment is looked for.
template <typename T>
Event<T> DeclareEvent(std::string name, std::source_location where = std::source_location::current()) {
  detail::declareEvent({name, &typeOf<T>(), Location{where.file_name(), static_cast<int>(where.line())}});
  return Event<T>(std::move(name));
}

}  // namespace wexa
