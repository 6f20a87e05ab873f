/*
 * Keeps a process-wide registry of bound services and their methods, and runs the call messages
 * that pages send against it. bind checks a service's name and every parameter and result type,
 * then adds the service and its "name.Method" entries under the registry's write lock;
 * lookupMethod and boundServices read under the shared lock. A call message goes through
 * decodeCall, then the permission and lookup checks in handleCall, then runCall and invokeGuarded,
 * and ends with one reply queued by sendReply, or only a log line if it cannot be decoded.
 * installCallHooks routes each message to handleCall on a new thread and binds the window
 * controls, the first time only.
 */
#include "wexa/ipc.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "wexa/channel.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/loop.hpp"
#include "wexa/thread.hpp"
#include "wexa/window.hpp"

namespace wexa {

namespace {

// One bound service as the registry lists it; value holds a share of the bound object next to the
// shares in its BoundMethod entries, and internal marks the framework's own bindings, which
// resetBindingsForTesting keeps.
struct service {
  std::string name;
  std::shared_ptr<void> value;
  const Service* description = nullptr;
  bool internal = false;
};

// services and methods are changed together, only under the unique lock of mu; methods maps each
// "service.Method" name to its binding, with a transparent comparator.
struct Registry {
  std::shared_mutex mu;
  std::vector<service> services;  // in binding order
  std::map<std::string, detail::BoundMethod, std::less<>> methods;
};

// A function-local static, so the registry is built on first use and every caller shares the one
// instance.
Registry& registry() {
  static Registry r;
  return r;
}

// Accepts a name whose first character is an ASCII letter, '_' or '$' and whose later characters
// may also be digits; e.g. "_svc2" passes, while "2svc", "my.svc" and the empty name fail.
bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The type as messages print it: the namespace-qualified class name.
std::string printed(const Service& s) { return s.nameSpace.empty() ? s.name : s.nameSpace + "::" + s.name; }

// Quotes s as a JSON string for message text built by hand; if encoding fails it falls back to
// "\"\"", so the message still parses.
std::string jsonText(std::string_view s) {
  auto r = encodeJSON(std::string(s));
  return r ? *r : std::string("\"\"");
}

// The framework's window controls, acting on the calling window.
struct windowControls {
  // Runs fn on the calling window and does nothing when the call's context carries none, so each
  // control is a no-op for a call without a window.
  static void onCaller(const CallContext& ctx, const std::function<void(Window&)>& fn) {
    if (auto w = CallerWindow(ctx)) fn(*w);
  }
  void Minimize(const CallContext& ctx) {
    onCaller(ctx, [](Window& w) { w.Minimize(); });
  }
  void Maximize(const CallContext& ctx) {
    onCaller(ctx, [](Window& w) { w.Maximize(); });
  }
  void Unmaximize(const CallContext& ctx) {
    onCaller(ctx, [](Window& w) { w.Unmaximize(); });
  }
  void ToggleMaximize(const CallContext& ctx) {
    onCaller(ctx, [](Window& w) { w.ToggleMaximize(); });
  }
  // Answers false, not an error, when there is no calling window.
  bool IsMaximized(const CallContext& ctx) {
    const auto w = CallerWindow(ctx);
    return w && w->IsMaximized();
  }
  void ToggleFullScreen(const CallContext& ctx) {
    onCaller(ctx, [](Window& w) { w.ToggleFullScreen(); });
  }
  void Close(const CallContext& ctx) {
    onCaller(ctx, [](Window& w) { w.Close(); });
  }
  // Capturing title by reference works because onCaller runs the lambda before it returns.
  void SetTitle(const CallContext& ctx, std::string title) {
    onCaller(ctx, [&title](Window& w) { w.SetTitle(title); });
  }
};
// Describes the controls as a service, so bind can validate and register each listed method under
// "wexa:window".
WEXA_SERVICE(windowControls, Close, IsMaximized, Maximize, Minimize, SetTitle, ToggleFullScreen, ToggleMaximize,
             Unmaximize);

void bindWindowControls() {
  // Bound with internal set, which skips the identifier check that the ':' in "wexa:window" would
  // fail and keeps the service through resetBindingsForTesting; a bind failure is passed to fatal.
  if (auto r = wexa::bind("wexa:window", std::make_shared<windowControls>(), serviceOf<windowControls>(), true); !r) {
    fatal(r.error().message());
  }
}

// A decoded call message. `refused` is set for a call that names who to
// answer but cannot be run; it is answered with that error.
struct callMessage {
  std::int64_t ID = 0;
  std::string K;
  std::string M;
  std::vector<JSON> A;
  // Set only when the pruned parse dropped deep values; ID and K are still read, so that page can
  // be answered with this error.
  std::optional<std::string> refused;
};

// Parses with depth pruning and reads only the "id", "k", "m" and "a" keys; other keys and null
// values are skipped, so a null "k" leaves K empty instead of failing. A wrong type on any read
// key fails the whole decode, which callers log instead of answering.
Result<callMessage> decodeCall(const std::string& text) {
  auto parsed = parseJSONPruned(text);
  if (!parsed) return fail(parsed.error());
  JSON& doc = parsed->value;
  if (!doc.is_object()) return fail(fmt::format("want an object, not {}", doc.type_name()));
  callMessage m;
  for (auto& [key, v] : doc.items()) {
    if (v.is_null()) continue;
    if (key == "id") {
      // Accepts signed integers and unsigned ones up to INT64_MAX; e.g. 18446744073709551615 reads
      // as unsigned and above the limit, so it fails, while -9223372036854775808 is taken as is.
      if (!v.is_number_integer() ||
          (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
        return fail(fmt::format("\"id\": want an integer, not {}", v.is_number() ? v.dump() : v.type_name()));
      }
      m.ID = v.get<std::int64_t>();
    } else if (key == "k" || key == "m") {
      if (!v.is_string()) return fail(fmt::format("\"{}\": want a string, not {}", key, v.type_name()));
      (key == "k" ? m.K : m.M) = std::move(v.get_ref<std::string&>());
    } else if (key == "a" && !parsed->pruned) {
      if (!v.is_array()) return fail(fmt::format("\"a\": want a list, not {}", v.type_name()));
      auto& args = v.get_ref<JSON::array_t&>();
      m.A.assign(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    }
  }
  if (parsed->pruned) m.refused = fmt::format("invalid call: values nested deeper than {} levels", maxJSONDepth);
  return m;
}

// Turns any exception thrown by the method into a failed result beginning "panic: ", plus a log
// line naming service and method, so the exception does not leave the worker thread and the page
// still gets its reply.
Result<std::string> invokeGuarded(const detail::BoundMethod& bound, const CallContext& ctx, const CallArgs& args,
                                  const CallHooks& hooks) {
  try {
    return bound.method->invoke(bound.self.get(), &ctx, args, hooks);
  } catch (const std::exception& e) {
    logf("wexa: panic in {}.{}: {}\n(no stack trace)", bound.service, bound.method->name, e.what());
    return fail(fmt::format("panic: {}", e.what()));
  } catch (...) {
    logf("wexa: panic in {}.{}: unknown exception\n(no stack trace)", bound.service, bound.method->name);
    return fail("panic: unknown exception");
  }
}

// A method that does not stream runs on the page's context with no hooks. A streaming one runs on
// a cancelable child context, and each of its channel parameters is built through hooks.channel as
// the argument codec reaches it.
Result<std::string> runCall(const detail::BoundMethod& bound, const std::shared_ptr<Window>& window,
                            const Context& pageCtx, const std::string& token, const std::vector<JSON>& args) {
  const CallArgs callArgs{std::span<const JSON>(args)};
  if (!bound.method->streams()) return invokeGuarded(bound, CallContext(pageCtx), callArgs, CallHooks{});
  // A streaming call gets a context of its own, and its channels end (with
  // end messages, before the reply) on every way out.
  auto [callCtx, cancel] = withCancel(pageCtx);
  std::vector<std::shared_ptr<channel>> made;
  CallHooks hooks;
  // A channel argument must be an integer id of at least 1 that fits in int64; anything else,
  // including null or a missing argument, fails with its 1-based position, e.g. position 0 gives
  // "invalid argument 1: not a Channel".
  hooks.channel = [&](std::size_t position, const JSON* raw, ChannelParam& param) -> Result<void> {
    std::int64_t id = 0;
    if (raw != nullptr && raw->is_number_integer() &&
        !(raw->is_number_unsigned() && raw->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
      id = raw->get<std::int64_t>();
    }
    if (id < 1) return fail(fmt::format("invalid argument {}: not a Channel", position + 1));
    auto ch = newChannel(window, pageCtx, callCtx, cancel, id, token);
    param.init(ch);
    // Kept so every channel made for this call can be closed once the method returns.
    made.push_back(std::move(ch));
    return {};
  };
  auto result = invokeGuarded(bound, CallContext(callCtx), callArgs, hooks);
  // Channels end with Reason::byHost and the call context is cancelled before the result goes
  // back, so the end messages are queued ahead of the reply handleCall queues next; this also
  // happens for failed results, since exceptions are already results here.
  for (const auto& ch : made) ch->close(channel::Reason::byHost);
  cancel();
  return result;
}

// Queues the reply to call id of the page with the token.
void sendReply(Window& window, std::int64_t id, const std::string& token, Result<std::string> result) {
  // The reply is queued as three pieces, head, value text and closing brace, so an encoded result
  // goes in as "v" without being copied into a new string; e.g. id 7, token "tok" and value 42
  // give {"t":"reply","id":7,"k":"tok","ok":true,"v":42}.
  std::string head = fmt::format(R"({{"t":"reply","id":{},"k":{},)", id, jsonText(token));
  if (result) {
    head += R"("ok":true,"v":)";
    window.enqueue(false, {std::move(head), std::move(*result), "}"});
  } else {
    // A failure carries the error message as the JSON string "e" and has no "v".
    head += R"("ok":false,"e":)" + jsonText(result.error().message()) + "}";
    window.enqueue(false, {std::move(head), "", ""});
  }
}

// Answers a call that cannot run at all with the error, on the calling
// thread; a malformed one is only logged, as on the worker.
void refuseCall(const std::shared_ptr<Window>& window, const std::string& text, const std::string& error) {
  // The text is decoded here again because the hook starts the thread before any decoding is done.
  auto call = decodeCall(text);
  if (!call) {
    logf("wexa: malformed call from window {}: {}", window->ID(), call.error());
    return;
  }
  sendReply(*window, call->ID, call->K, fail(error));
}

}  // namespace

std::shared_ptr<Window> CallerWindow(const CallContext& ctx) { return ctx.window(); }

// All checks finish before the lock is taken and nothing is added unless all pass, so a failed
// bind leaves the registry unchanged. An empty name falls back to the class name; only
// non-internal names must be identifiers.
Result<void> bind(std::string name, std::shared_ptr<void> value, const Service& description, bool internal) {
  if (!value) return fail("wexa: cannot bind nil");
  if (name.empty()) name = description.name;
  if (name.empty()) return fail(fmt::format("wexa: cannot bind {}: type has no name, use BindAs", printed(description)));
  if (!internal && !isIdentifier(name)) return fail(fmt::format("wexa: service name {} is not a valid identifier", jsonText(name)));
  std::vector<std::pair<std::string, detail::BoundMethod>> methods;
  for (const Method& m : description.methods) {
    const std::string full = name + "." + m.name;
    // Parameters are numbered from 1 in errors, e.g. a bad second parameter of S.M reads "wexa:
    // S.M: parameter 2: ...".
    for (std::size_t p = 0; p < m.params.size(); ++p) {
      if (auto r = validateType(m.params[p]()); !r) {
        return fail(Error::wrap(fmt::format("wexa: {}: parameter {}: {}", full, p + 1, r.error().message()), r.error()));
      }
    }
    // A method with a null result type has no result to validate.
    if (m.result != nullptr) {
      if (auto r = validateType(m.result()); !r) {
        return fail(Error::wrap(fmt::format("wexa: {}: result: {}", full, r.error().message()), r.error()));
      }
    }
    methods.emplace_back(full, detail::BoundMethod{name, &m, value});
  }
  // A service whose description lists no methods is refused.
  if (methods.empty()) return fail(fmt::format("wexa: {} has no exported methods to bind", printed(description)));
  auto& r = registry();
  const std::unique_lock lock(r.mu);
  // Names must be unique across services; the check runs under the same lock as the insert, so two
  // binds of one name cannot both succeed.
  for (const auto& s : r.services) {
    if (s.name == name) return fail(fmt::format("wexa: a service named {} is already bound", name));
  }
  r.services.push_back({name, value, &description, internal});
  for (auto& [full, bm] : methods) r.methods.emplace(full, std::move(bm));
  return {};
}

namespace detail {

// Returns a copy taken under the shared lock, so the method can run after the lock is released,
// and the copy's shared pointer keeps the object alive even if bindings are reset meanwhile.
std::optional<BoundMethod> lookupMethod(const std::string& fullName) {
  auto& r = registry();
  const std::shared_lock lock(r.mu);
  const auto it = r.methods.find(fullName);
  if (it == r.methods.end()) return std::nullopt;
  return it->second;
}

Error notBound(const std::string& fullName) {
  constexpr std::string_view prefix = "plugin:";
  // A name longer than "plugin:" and starting with it gets the plugin message with the text up to
  // the first '.', e.g. "plugin:fs.Read" names the fs plugin; any other name, "plugin:" alone
  // included, gets "method ... is not bound".
  if (fullName.size() > prefix.size() && fullName.starts_with(prefix)) {
    // No plugin is ever put to use in this framework build.
    const std::string rest = fullName.substr(prefix.size());
    const std::string plugin = rest.substr(0, rest.find('.'));
    return Error(fmt::format("the {} plugin is not used: call wexa.Use with it before App.Run", plugin));
  }
  return Error(fmt::format("method {} is not bound", fullName));
}

// The checks run in order: the trusted flag, then a pruning refusal, then lookup by the full "m"
// name, so a page without permission gets the same error whatever it calls. Each decodable message
// gets exactly one reply.
void handleCall(const std::shared_ptr<Window>& window, const std::string& text, const Context& pageCtx, bool trusted) {
  auto call = decodeCall(text);
  if (!call) {
    logf("wexa: malformed call from window {}: {}", window->ID(), call.error());
    return;
  }
  Result<std::string> result;
  if (!trusted) {
    result = fail(
        "this page is not allowed to call host methods; list its origin in the TrustedOrigins page option of its "
        "window");
  } else if (call->refused) {
    result = fail(*call->refused);
  } else if (const auto bound = lookupMethod(call->M)) {
    result = runCall(*bound, window, pageCtx, call->K, call->A);
  } else {
    result = fail(notBound(call->M));
  }
  sendReply(*window, call->ID, call->K, std::move(result));
}

void installCallHooks() {
  static std::once_flag once;
  // call_once sets the hook and binds the window controls only the first time, so repeated calls
  // never hit bind's duplicate-name check for "wexa:window".
  std::call_once(once, [] {
    hooks().handleCall = [](std::shared_ptr<Window> w, std::string text, Context ctx, bool trusted) {
      // Shared with the worker, so that a call whose worker cannot start
      // can still be answered here.
      const auto call = std::make_shared<const std::string>(std::move(text));
      try {
        // The text is held by shared pointer so that, if starting the thread throws
        // std::system_error, it is still here to decode for refuseCall; the thread is detached, so
        // the queued reply is the only result of the call.
        startThread([w, call, ctx = std::move(ctx), trusted] { handleCall(w, *call, ctx, trusted); }).detach();
      } catch (const std::system_error& e) {
        refuseCall(w, *call, fmt::format("wexa: cannot start a thread for the call: {}", e.code().message()));
      }
    };
    bindWindowControls();
  });
}

std::vector<BoundService> boundServices() {
  auto& r = registry();
  const std::shared_lock lock(r.mu);
  std::vector<BoundService> out;
  out.reserve(r.services.size());
  for (const auto& s : r.services) out.push_back({s.name, s.description, s.internal});
  return out;
}

// Keeps internal services and every method whose full name starts with "wexa:", so the window
// controls stay bound while tests rebind their own services.
void resetBindingsForTesting() {
  auto& r = registry();
  {
    const std::unique_lock lock(r.mu);
    std::erase_if(r.services, [](const service& s) { return !s.internal; });
    // Methods are matched by the "wexa:" prefix because BoundMethod stores no internal flag.
    std::erase_if(r.methods, [](const auto& entry) { return !entry.first.starts_with("wexa:"); });
  }
}

}  // namespace detail
}  // namespace wexa
