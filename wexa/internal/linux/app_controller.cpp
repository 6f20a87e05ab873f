// The GTK backend's application controller: activation, hiding and showing
// all windows, attention requests, the badge and icon, the about panel and
// the user's locale.
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wexa/internal/linux/pixbuf.hpp"
#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/services_rules.hpp"

namespace wexa::gtk {

namespace {

GtkWindow* gtkWindow(platform::Window* w) {
  auto* g = reinterpret_cast<GtkWindow*>(w->Handle());
  return (g != nullptr && GTK_IS_WINDOW(g)) ? g : nullptr;
}

class GtkAppController final : public platform::AppController {
 public:
  GtkAppController(WindowList windows, platform::Dialogs& dialogs, LauncherEntry& launcher,
                   std::string applicationName)
      : windows_(std::move(windows)),
        dialogs_(dialogs),
        launcher_(launcher),
        applicationName_(std::move(applicationName)) {}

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

  void ClearBrowsingData(std::function<void(std::optional<Error>)> done) override { done(Error(notSupported)); }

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

  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override { return false; }

  std::string Locale() override {
    std::vector<std::string> candidates;
    if (const char* current = std::setlocale(LC_MESSAGES, nullptr)) candidates.emplace_back(current);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name)) candidates.emplace_back(value);
    }
    return rules::userLocale(candidates);
  }

  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }

  bool OpenedAtLogin() override { return false; }

  std::pair<platform::PackageInfo, bool> Package() override { return {{}, false}; }

  Result<void> RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return fail(notSupported);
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

  Result<void> SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return fail(notSupported);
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

  Result<void> UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return fail(notSupported);
  }

 private:
  std::vector<platform::Window*> all() const {
    return windows_.all ? windows_.all() : std::vector<platform::Window*>{};
  }

  WindowList windows_;
  platform::Dialogs& dialogs_;
  LauncherEntry& launcher_;
  std::string applicationName_;
  std::vector<platform::Window*> hidden_;
  std::string badge_;
};

}  // namespace

std::unique_ptr<platform::AppController> newAppController(WindowList windows, platform::Dialogs& dialogs,
                                                          LauncherEntry& launcher, std::string applicationName) {
  return std::make_unique<GtkAppController>(std::move(windows), dialogs, launcher, std::move(applicationName));
}

}  // namespace wexa::gtk
