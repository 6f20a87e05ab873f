/*
 * Holds the process-wide front-end tree and decides how page loads find content. resolveURL and
 * resolveFile turn what an application passes into a URL or an existing path. frontendHandler
 * serves the tree, or a development folder, for the wexa scheme, and isTrusted decides whether a
 * page URL may call the host. Development mode is read from the build settings and the environment
 * on every call, and it switches on the development server URL, the WEXA_FRONTEND_DIST folder and
 * the loopback hosts. SetFrontend and frontendHandler share the tree under one mutex, and
 * installFrontendHooks registers isTrusted once.
 */
#include "wexa/frontend.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "wexa/ascii.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/paths.hpp"
#include "wexa/protocol.hpp"

namespace wexa {

namespace fs = std::filesystem;

namespace {

// The slot shared by SetFrontend and frontendHandler. mu guards only the swap and the copy of the
// pointer, not the tree's contents, which are reached through a pointer to const.
struct Tree {
  std::mutex mu;
  std::shared_ptr<const http::FileSystem> tree;
};

// A function-local static is built on its first call, so the slot exists even when it is first
// reached during static initialisation.
Tree& frontendTree() {
  static Tree t;
  return t;
}

std::string env(const char* name) { return detail::environmentVariable(name); }

using ascii::lower;

bool equalFold(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

constexpr std::string_view noFrontendPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>No frontend</title></head>"
    "<body style=\"font:15px system-ui,sans-serif;margin:3em;color:#444\"><h1>No frontend</h1>"
    "<p>This program has no front end to show. Build it with <code>make build</code>, which embeds the front end, "
    "or, in development, set <code>WEXA_DEV_URL</code> to a development server or <code>WEXA_FRONTEND_DIST</code> "
    "to a built folder.</p></body></html>";

}  // namespace

// Replacing the pointer does not change handlers that frontendHandler has already built, because
// each holds its own copy.
void SetFrontend(std::shared_ptr<const http::FileSystem> tree) {
  auto& t = frontendTree();
  const std::lock_guard lock(t.mu);
  t.tree = std::move(tree);
}

bool IsDev() {
  // The build marker is checked first, so a production build stays out of development mode
  // whatever WEXA_ENV says. An unset WEXA_ENV reads as empty and so means development.
  if (detail::buildSettings().Production) return false;
  return env("WEXA_ENV") != "production";
}

namespace detail {

std::string devURL() { return IsDev() ? env("WEXA_DEV_URL") : std::string(); }

Result<std::string> resolveURL(std::string_view text) {
  auto ref = http::URL::Parse(text);
  if (!ref) return fail(ref.error());
  // The text is returned as given, not re-serialised, so an absolute URL containing a space keeps
  // the space.
  if (!ref->Scheme.empty()) return std::string(text);
  const std::string dev = devURL();
  auto base = http::URL::Parse(dev.empty() ? "wexa://localhost/" : dev);
  if (!base) return fail(base.error());
  auto resolved = http::resolveReference(*base, *ref);
  if (!resolved) return fail(resolved.error());
  return resolved->String();
}

bool isDevOrigin(std::string_view origin) {
  const std::string dev = devURL();
  if (dev.empty()) return false;
  auto u = http::URL::Parse(dev);
  if (!u) return false;
  // Only the scheme and the host (with its port) of the development URL are compared, so its path
  // and trailing slash do not matter.
  return equalFold(u->Scheme + "://" + u->Host, origin);
}

void noFrontend(http::ResponseWriter& w, const http::Request&) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(http::StatusNotFound);
  (void)w.Write(std::span(reinterpret_cast<const std::uint8_t*>(noFrontendPage.data()), noFrontendPage.size()));
}

// The tree is copied out under the lock, and the lock is released before anything is served. The
// returned handler keeps this snapshot even if SetFrontend replaces the tree later.
http::Handler frontendHandler() {
  std::shared_ptr<const http::FileSystem> tree;
  {
    auto& t = frontendTree();
    const std::lock_guard lock(t.mu);
    tree = t.tree;
  }
  // The folder is used only when no tree was set and only in development mode, so a set tree
  // always takes precedence.
  if (!tree && IsDev()) {
    if (const std::string dist = env("WEXA_FRONTEND_DIST"); !dist.empty())
      tree = std::make_shared<http::DirFS>(detail::pathFromUtf8(dist));
  }
  if (!tree) return noFrontend;
  return http::FileServer(tree);
}

Result<std::string> resolveFile(std::string_view path) {
  std::error_code ec;
  const fs::path p = detail::pathFromUtf8(path);
  if (p.is_absolute()) {
    const auto st = fs::status(p, ec);
    // A stat error and a missing file give the same failure, worded with the system message when
    // there is one.
    if (ec || !fs::exists(st)) {
      return fail(fmt::format("wexa: stat {}: {}", std::string(path), ec ? ec.message() : "no such file or directory"));
    }
    return std::string(path);
  }
  std::vector<fs::path> bases;
  if (auto cwd = fs::current_path(ec); !ec) bases.push_back(cwd);
  if (auto exe = executablePath()) {
    const fs::path dir = detail::pathFromUtf8(*exe).parent_path();
    bases.push_back(dir);
    bases.push_back(dir / ".." / "Resources");
  }
  for (const auto& base : bases) {
    const fs::path candidate = base / p;
    // An error from the exists check is not inspected. The candidate is treated as absent and the
    // next base is tried.
    if (fs::exists(candidate, ec)) return detail::utf8Path(candidate);
  }
  return fail(fmt::format("wexa: file {:?} not found", std::string(path)));
}

bool isTrusted(const std::string& url, const std::vector<std::string>& trustedOrigins) {
  auto u = http::URL::Parse(url);
  if (!u) return false;
  const std::string scheme = lower(u->Scheme);
  if (scheme == "about" || scheme == "file" || scheme == "wexa") return true;
  if (!scheme.empty() && Protocol.IsHandled(scheme)) return true;
  const std::string origin = scheme + "://" + lower(u->Host);
  if (isDevOrigin(origin)) return true;
  for (std::string_view entry : trustedOrigins) {
    if (entry == "*") return true;
    if (entry.ends_with('/')) entry.remove_suffix(1);
    if (equalFold(entry, origin)) return true;
  }
  if (IsDev() && (scheme == "http" || scheme == "https")) {
    const std::string host = lower(u->Hostname());
    if (host == "::1" || host == "127.0.0.1" || host == "localhost") return true;
  }
  return false;
}

void installFrontendHooks() {
  static std::once_flag once;
  // The hook is set only when no isTrusted hook is installed yet, so an earlier one is kept.
  // call_once makes repeat calls do nothing.
  std::call_once(once, [] {
    // The protocol module serves the front end on "wexa" by itself; nothing
    // here may touch it, as this can run during static initialisation.
    if (!hooks().isTrusted) hooks().isTrusted = isTrusted;
  });
}

}  // namespace detail
}  // namespace wexa
