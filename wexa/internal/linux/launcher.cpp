/*
 * Turns badge text, per-window progress and attention requests into one launcher state and
 * broadcasts that state whole. Each setter reduces its input to a state field and calls update
 * only when the field really changes. update connects to the session bus on its first call and
 * emits one Update signal carrying all five properties; a failed emit drops the connection so the
 * next change connects again.
 */
#include "wexa/internal/linux/launcher.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "wexa/internal/linux/bus.hpp"

namespace wexa::gtk {

namespace launcher {

std::optional<std::int64_t> badgeCount(const std::string& text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end check rejects trailing text ("12abc"), and from_chars rejects leading spaces or "+";
  // "0", "-3" and out-of-range numbers also give no count.
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return std::nullopt;
  return n;
}

std::optional<double> shownProgress(const std::string& state, double value) {
  if (state != "normal" && state != "paused" && state != "error") return std::nullopt;
  // Out-of-range values are pinned rather than refused: 1.7 shows as 1, -0.2 as 0.
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace launcher

LauncherEntry::LauncherEntry(std::string desktopID)
    : appURI_("application://" + desktopID + ".desktop"),
      path_("/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(appURI_.c_str()))) {}

LauncherEntry::~LauncherEntry() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

void LauncherEntry::SetBadge(const std::string& text) {
  const auto count = launcher::badgeCount(text);
  if (count == state_.count) return;
  state_.count = count;
  update();
}

void LauncherEntry::SetProgress(const void* window, const std::string& state, double value) {
  // Removing the window's old entry before appending moves it to the back; a state that shows
  // nothing only removes it, so the previous window's progress shows again.
  std::erase_if(progress_, [window](const auto& p) { return p.first == window; });
  if (const auto shown = launcher::shownProgress(state, value)) progress_.emplace_back(window, *shown);
  const std::optional<double> now =
      progress_.empty() ? std::nullopt : std::optional<double>(progress_.back().second);
  if (now == state_.progress) return;
  state_.progress = now;
  update();
}

void LauncherEntry::SetUrgent(const void* owner, bool on) {
  std::erase(urgent_, owner);
  if (on) urgent_.push_back(owner);
  if (!urgent_.empty() == state_.urgent) return;
  state_.urgent = !urgent_.empty();
  update();
}

void LauncherEntry::Forget(const void* window) {
  const bool had = std::ranges::any_of(progress_, [window](const auto& p) { return p.first == window; }) ||
                   std::ranges::find(urgent_, window) != urgent_.end();
  // A window with nothing recorded changes no state and sends no signal.
  if (!had) return;
  SetProgress(window, "", 0);
  SetUrgent(window, false);
}

void LauncherEntry::update() {
  if (!connected_) {
    connected_ = true;
    bus_ = busConnection(G_BUS_TYPE_SESSION);
  }
  // Without a bus the state is still kept, only not broadcast.
  if (bus_ == nullptr) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // An absent value is sent as 0 with its "-visible" flag false.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(state_.count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(state_.count.has_value()));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(state_.progress.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(state_.progress.has_value()));
  g_variant_builder_add(&props, "{sv}", "urgent", g_variant_new_boolean(state_.urgent));
  GErrorBox err;
  if (g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                    g_variant_new("(sa{sv})", appURI_.c_str(), &props), err.out()) == FALSE) {
    // The bus went away: connect again at the next change.
    g_object_unref(bus_);
    bus_ = nullptr;
    connected_ = false;
  }
}

}  // namespace wexa::gtk
