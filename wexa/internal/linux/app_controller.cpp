// The GTK backend's application controller: activation, hiding and showing
// all windows, attention requests, the badge and icon, the about panel, the
// user's locale, clearing the web data, start at login (an XDG autostart
// entry) and URL schemes (a desktop entry set as the scheme's default
// handler).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "wexa/internal/linux/bus.hpp"
#include "wexa/internal/linux/desktop_entry.hpp"
#include "wexa/internal/linux/pixbuf.hpp"
#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/services_rules.hpp"
#include "wexa/paths.hpp"

namespace wexa::gtk {

namespace {

GtkWindow* gtkWindow(platform::Window* w) {
  auto* g = reinterpret_cast<GtkWindow*>(w->Handle());
  return (g != nullptr && GTK_IS_WINDOW(g)) ? g : nullptr;
}

std::string ownExecutable() {
  std::error_code ec;
  return detail::linkedExecutable(ec);
}

// A clear in progress: the completion outlives the controller if need be.
void onCleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(std::optional<Error>)>> done(
      static_cast<std::function<void(std::optional<Error>)>*>(data));
  GErrorBox err;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, err.out())) {
    (*done)(Error("wexa: cannot clear browsing data: " + err.message()));
    return;
  }
  (*done)(std::nullopt);
}

class GtkAppController final : public platform::AppController {
 public:
  GtkAppController(WindowList windows, platform::Dialogs& dialogs, LauncherEntry& launcher, AppSetup setup)
      : windows_(std::move(windows)),
        dialogs_(dialogs),
        launcher_(launcher),
        applicationName_(std::move(setup.applicationName)),
        desktopID_(std::move(setup.desktopID)),
        program_(setup.program.empty() ? ownExecutable() : std::move(setup.program)),
        webContext_(std::move(setup.webContext)) {}

  void Activate() override {
    for (platform::Window* w : all()) {
      if (w->IsVisible()) {
        w->Focus();
        return;
      }
    }
  }

  std::string Badge() override { return badge_; }

  int Bounce(bool) override {
    for (platform::Window* w : all()) {
      if (GtkWindow* g = gtkWindow(w)) gtk_window_set_urgency_hint(g, TRUE);
    }
    launcher_.SetUrgent(this, true);
    return 1;
  }

  void CancelBounce(int) override {
    for (platform::Window* w : all()) {
      if (GtkWindow* g = gtkWindow(w)) gtk_window_set_urgency_hint(g, FALSE);
    }
    launcher_.SetUrgent(this, false);
  }

  // Every kind of website data of the web context that all windows share,
  // whenever it was stored.
  void ClearBrowsingData(std::function<void(std::optional<Error>)> done) override {
    WebKitWebContext* context = webContext_ ? webContext_() : nullptr;
    if (context == nullptr) {
      done(Error("wexa: clearing browsing data needs a web context"));
      return;
    }
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_ALL, 0,
                                      nullptr, onCleared,
                                      new std::function<void(std::optional<Error>)>(std::move(done)));
  }

  void Hide() override {
    hidden_.clear();
    for (platform::Window* w : all()) {
      if (w->IsVisible()) {
        hidden_.push_back(w);
        w->Hide();
      }
    }
  }

  bool IsHidden() override { return !hidden_.empty(); }

  // scheme, the entry's name (empty: the program's), unused.
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string& id, const std::string&) override {
    return desktop::isDefaultForScheme(entryID(id), scheme);
  }

  std::string Locale() override {
    std::vector<std::string> candidates;
    if (const char* current = std::setlocale(LC_MESSAGES, nullptr)) candidates.emplace_back(current);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name)) candidates.emplace_back(value);
    }
    return rules::userLocale(candidates);
  }

  // The name shown (unused here), the entry's name (empty: the program's),
  // the arguments. True when the entry starts this program with these
  // arguments and the user has not switched it off.
  bool OpenAtLogin(const std::string&, const std::string& id, const std::string& arguments) override {
    const auto command = loginCommand(arguments);
    if (!command) return false;
    const desktop::Autostart entry = desktop::readAutostart(entryID(id));
    return entry.exists && entry.enabled && entry.command == *command;
  }

  // Started by the login entry: the marker is among the arguments after the
  // program's own name.
  bool OpenedAtLogin() override {
    const std::vector<std::string> args = detail::processArguments();
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), platform::kLoginMarker) != args.end();
  }

  std::pair<platform::PackageInfo, bool> Package() override { return {{}, false}; }

  // scheme, the entry's name (empty: the program's), the name shown.
  Result<void> RegisterURLScheme(const std::string& scheme, const std::string& id,
                                 const std::string& displayName) override {
    if (auto r = knowProgram(); !r) return r;
    return desktop::registerScheme(entryID(id), program_, scheme, displayName.empty() ? applicationName_ : displayName);
  }

  void SetActivationPolicy(const std::string&) override {}

  void SetBadge(const std::string& text) override {
    badge_ = text;
    launcher_.SetBadge(text);
  }

  Result<void> SetDockIcon(const platform::Bytes& image) override {
    auto pixbuf = decodePNG(image);
    if (!pixbuf) return fail(pixbuf.error());
    // The default icon also serves windows created later.
    gtk_window_set_default_icon(*pixbuf);
    for (platform::Window* w : all()) {
      if (GtkWindow* g = gtkWindow(w)) gtk_window_set_icon(g, *pixbuf);
    }
    g_object_unref(*pixbuf);
    return {};
  }

  void SetDockMenu(const platform::Menu*) override {}

  // on, the name shown, the entry's name (empty: the program's), the
  // arguments. Off removes the entry only when it starts this program.
  Result<void> SetOpenAtLogin(bool on, const std::string& name, const std::string& id,
                              const std::string& arguments) override {
    if (auto r = knowProgram(); !r) return r;
    if (!on) return desktop::removeAutostart(entryID(id), program_);
    auto command = loginCommand(arguments);
    if (!command) return fail(std::move(command.error()));
    return desktop::writeAutostart(entryID(id), name.empty() ? applicationName_ : name, *command);
  }

  void ShowAboutPanel(const platform::AboutPanelOptions& options) override {
    platform::MessageBoxOptions box;
    box.Type = "info";
    const std::string& name = options.ApplicationName.empty() ? applicationName_ : options.ApplicationName;
    box.Title = "About " + name;
    box.Message = name;
    box.Detail = rules::aboutDetail(options);
    box.Buttons = {"OK"};
    dialogs_.ShowMessageBox(nullptr, box, [](Result<platform::MessageBoxResult>) {});
  }

  void Unhide() override {
    const std::vector<platform::Window*> open = all();
    for (platform::Window* w : hidden_) {
      // A window closed meanwhile is no longer among the open ones.
      if (std::find(open.begin(), open.end(), w) != open.end()) w->ShowInactive();
    }
    hidden_.clear();
  }

  // scheme, the entry's name (empty: the program's), unused.
  Result<void> UnregisterURLScheme(const std::string& scheme, const std::string& id, const std::string&) override {
    return desktop::unregisterScheme(entryID(id), scheme);
  }

 private:
  std::string entryID(const std::string& id) const { return id.empty() ? desktopID_ : id; }

  Result<void> knowProgram() const {
    if (program_.empty()) return fail("wexa: the path of this program is unknown");
    return {};
  }

  // The program followed by the caller's arguments.
  Result<std::vector<std::string>> loginCommand(const std::string& arguments) const {
    auto args = desktop::splitArguments(arguments);
    if (!args) return fail(std::move(args.error()));
    args->insert(args->begin(), program_);
    return std::move(*args);
  }

  std::vector<platform::Window*> all() const {
    return windows_.all ? windows_.all() : std::vector<platform::Window*>{};
  }

  WindowList windows_;
  platform::Dialogs& dialogs_;
  LauncherEntry& launcher_;
  std::string applicationName_;
  std::string desktopID_;
  std::string program_;
  std::function<WebKitWebContext*()> webContext_;
  std::vector<platform::Window*> hidden_;
  std::string badge_;
};

}  // namespace

std::unique_ptr<platform::AppController> newAppController(WindowList windows, platform::Dialogs& dialogs,
                                                          LauncherEntry& launcher, AppSetup setup) {
  return std::make_unique<GtkAppController>(std::move(windows), dialogs, launcher, std::move(setup));
}

}  // namespace wexa::gtk
