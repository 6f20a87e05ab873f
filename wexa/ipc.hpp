// Services bound for pages: pages call their methods by name, each call on a
// worker thread of its own, and get a reply with the result or the error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wexa/codec.hpp"
#include "wexa/context.hpp"
#include "wexa/error.hpp"
#include "wexa/types.hpp"

namespace wexa {

class Window;

// The context of one call: the calling page's context (ended when the page
// is replaced or its window closes), which carries the calling window.
class CallContext : public Context {
 public:
  CallContext() = default;
  explicit CallContext(Context ctx) : Context(std::move(ctx)) {}
};

// The window a call came from; null when the context carries none.
std::shared_ptr<Window> CallerWindow(const CallContext& ctx);

// Binds the methods of a service object (described with WEXA_SERVICE) under
// an explicit name, or under the name of its class.
Result<void> bind(std::string name, std::shared_ptr<void> value, const Service& description, bool internal);

template <typename S>
Result<void> BindAs(std::string name, std::shared_ptr<S> service) {
  if (!service) return fail("wexa: cannot bind nil");
  return bind(std::move(name), std::shared_ptr<void>(std::move(service)), serviceOf<S>(), false);
}

template <typename S>
Result<void> Bind(std::shared_ptr<S> service) {
  return BindAs("", std::move(service));
}

namespace detail {

// A bound method: its service's name, its description and the object it runs on.
struct BoundMethod {
  std::string service;
  const Method* method = nullptr;
  std::shared_ptr<void> self;
};

std::optional<BoundMethod> lookupMethod(const std::string& fullName);

// A bound service as the binding generator reads it.
struct BoundService {
  std::string name;                   // as bound
  const Service* description = nullptr;
  bool internal = false;              // bound by the framework itself
};

// The bound services in binding order, copied under the registry's read lock.
std::vector<BoundService> boundServices();

// The error for a name that is not bound.
Error notBound(const std::string& fullName);

// The call path for one call message (the text after the window's secret),
// on the calling thread: decode, check trust, run, queue the reply.
void handleCall(const std::shared_ptr<Window>& window, const std::string& text, const Context& pageCtx, bool trusted);

// Routes the windows' call messages to handleCall on worker threads and binds
// the framework's own "wexa:window" service. Called once, when windows are
// first used.
void installCallHooks();

// Tests only: forgets every binding but the framework's own.
void resetBindingsForTesting();

}  // namespace detail
}  // namespace wexa
