// The application's system-facing operations: ending at once, the
// single-instance lock, visibility, badge, about panel, browsing data, start
// at login and URL schemes. Each reaches the backend's application controller
// on the main thread.
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "wexa/app.hpp"
#include "wexa/ascii.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/loop.hpp"
#include "wexa/modules.hpp"
#include "wexa/protocol.hpp"

namespace wexa {

namespace {

// The application's identifier for the system: the package's when it runs as
// one, else the build's (may be empty). Platforms that name login entries or
// scheme handlers after the application use it; others ignore it.
std::string applicationIdentifier() {
  const auto [info, packaged] = backend().App().Package();
  if (packaged && !info.Identifier.empty()) return info.Identifier;
  return detail::buildSettings().Identifier;
}

// A URL scheme in lower case, or nothing when the text is not one: a letter,
// then letters, digits, "+", "-" or "."; at least two characters, so that a
// drive letter never counts.
std::optional<std::string> normalizedScheme(const std::string& scheme) {
  std::string out = ascii::lower(scheme);
  if (out.size() < 2 || !detail::validSchemeName(out)) return std::nullopt;
  return out;
}

Error invalidScheme(std::string_view operation, const std::string& scheme) {
  return Error("wexa: App." + std::string(operation) + ": \"" + scheme + "\" is not a valid URL scheme");
}

}  // namespace

void Application::Exit(int code) {
  post([this, code] {
    if (finished) return;
    exitCode = code;
    quitting = true;  // a later Quit or last closed window does nothing
    backend().Quit();
  });
}

bool Application::RequestSingleInstanceLock() {
  const std::lock_guard lock(singleInstance.mu);
  if (!singleInstance.asked) {
    singleInstance.asked = true;
    // A run that only generates the bindings neither takes the lock nor
    // defers to a running instance.
    const bool generating = !detail::bindingsTarget().empty();
    if (const auto& acquire = detail::hooks().acquireSingleInstanceLock; acquire && !generating) {
      std::string key = detail::buildSettings().Identifier;
      if (key.empty()) key = Name();
      singleInstance.held = acquire(key);
    } else {
      singleInstance.held = true;
    }
  }
  return singleInstance.held;
}

void Application::secondInstance(SecondInstanceEvent event) {
  {
    const std::lock_guard lock(singleInstance.mu);
    if (!singleInstance.held) return;
  }
  post([this, event = std::move(event)] { onSecondInstance.fire(event); });
}

void Application::Focus() {
  guardRunning("App.Focus");
  onMain([] { backend().App().Activate(); });
}

void Application::Hide() {
  guardRunning("App.Hide");
  onMain([] { backend().App().Hide(); });
}

void Application::Show() {
  guardRunning("App.Show");
  onMain([] { backend().App().Unhide(); });
}

bool Application::IsHidden() {
  guardRunning("App.IsHidden");
  return onMainValue<bool>([] { return backend().App().IsHidden(); });
}

bool Application::IsPackaged() const {
  // Like Name and Version: the package identity is fixed when the process
  // starts, so it is read in place.
  return backend().App().Package().second;
}

std::string Application::Locale() {
  guardRunning("App.Locale");
  return onMainValue<std::string>([] { return backend().App().Locale(); });
}

Result<void> Application::SetBadgeCount(int count) {
  guardRunning("App.SetBadgeCount");
  if (count < 0) return fail("wexa: App.SetBadgeCount: the count must not be negative, got " + std::to_string(count));
  std::string text = count == 0 ? std::string() : std::to_string(count);
  onMain([&text] { backend().App().SetBadge(text); });
  return {};
}

int Application::BadgeCount() {
  guardRunning("App.BadgeCount");
  const std::string text = onMainValue<std::string>([] { return backend().App().Badge(); });
  int count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size() || count < 0) return 0;  // not a count
  return count;
}

void Application::ShowAboutPanel(AboutPanelOptions options) {
  guardRunning("App.ShowAboutPanel");
  if (options.ApplicationName.empty()) options.ApplicationName = Name();
  if (options.ApplicationVersion.empty()) options.ApplicationVersion = Version();
  platform::AboutPanelOptions opts{std::move(options.ApplicationName), std::move(options.ApplicationVersion),
                                   std::move(options.Version), std::move(options.Copyright),
                                   std::move(options.Credits)};
  onMain([&opts] { backend().App().ShowAboutPanel(opts); });
}

Result<void> Application::ClearBrowsingData() {
  guardRunning("App.ClearBrowsingData");
  auto slot = newSlot<void>();
  const bool posted = post([slot] {
    backend().App().ClearBrowsingData([slot](std::optional<Error> err) {
      deliver(slot, err ? Result<void>(fail(std::move(*err))) : Result<void>());
    });
  });
  if (!posted) return fail(errLoopStopped());
  return await(slot);
}

bool Application::OpenAtLogin() {
  guardRunning("App.OpenAtLogin");
  return onMainValue<bool>(
      [this] { return backend().App().OpenAtLogin(Name(), applicationIdentifier(), platform::kLoginMarker); });
}

Result<void> Application::SetOpenAtLogin(bool on) {
  guardRunning("App.SetOpenAtLogin");
  return onMainValue<Result<void>>([this, on] {
    return backend().App().SetOpenAtLogin(on, Name(), applicationIdentifier(), platform::kLoginMarker);
  });
}

bool Application::WasOpenedAtLogin() {
  guardRunning("App.WasOpenedAtLogin");
  return onMainValue<bool>([] { return backend().App().OpenedAtLogin(); });
}

Result<void> Application::RegisterURLScheme(const std::string& scheme, const std::string& displayName) {
  guardRunning("App.RegisterURLScheme");
  const auto s = normalizedScheme(scheme);
  if (!s) return fail(invalidScheme("RegisterURLScheme", scheme));
  return onMainValue<Result<void>>([this, &s, &displayName] {
    return backend().App().RegisterURLScheme(*s, applicationIdentifier(), displayName.empty() ? Name() : displayName);
  });
}

Result<void> Application::UnregisterURLScheme(const std::string& scheme) {
  guardRunning("App.UnregisterURLScheme");
  const auto s = normalizedScheme(scheme);
  if (!s) return fail(invalidScheme("UnregisterURLScheme", scheme));
  return onMainValue<Result<void>>(
      [&s] { return backend().App().UnregisterURLScheme(*s, applicationIdentifier(), std::string()); });
}

bool Application::IsURLSchemeRegistered(const std::string& scheme) {
  guardRunning("App.IsURLSchemeRegistered");
  const auto s = normalizedScheme(scheme);
  if (!s) return false;  // nothing can be registered under it
  return onMainValue<bool>(
      [&s] { return backend().App().IsURLSchemeRegistered(*s, applicationIdentifier(), std::string()); });
}

}  // namespace wexa
