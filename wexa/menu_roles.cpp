// The standard menu roles: their labels, accelerators, hidden roles and
// submenus, and what choosing each does to the focused window.
#include <array>
#include <string_view>

#include "wexa/app.hpp"
#include "wexa/menu.hpp"
#include "wexa/window.hpp"

namespace wexa::detail {
namespace {

struct Role {
  std::string_view name;
  std::string_view label;  // empty: from the application's name (see below)
  std::string_view accelerator;
  bool hidden;
};

// Searched linearly by exact, case-sensitive name. A label ending in a space is completed with the
// application's name in roleDefaults, and hidden marks the roles that roleDefaults forces hidden.
constexpr std::array<Role, 34> roles{{
    {"undo", "Undo", "CmdOrCtrl+Z", false},
    {"redo", "Redo", "Ctrl+Y", false},
    {"cut", "Cut", "CmdOrCtrl+X", false},
    {"copy", "Copy", "CmdOrCtrl+C", false},
    {"paste", "Paste", "CmdOrCtrl+V", false},
    {"pasteAndMatchStyle", "Paste and Match Style", "Shift+Alt+CmdOrCtrl+V", true},
    {"delete", "Delete", "", false},
    {"selectAll", "Select All", "CmdOrCtrl+A", false},
    {"reload", "Reload", "CmdOrCtrl+R", false},
    {"forceReload", "Force Reload", "Shift+CmdOrCtrl+R", false},
    {"toggleDevTools", "Toggle Developer Tools", "Ctrl+Shift+I", false},
    {"resetZoom", "Actual Size", "CmdOrCtrl+0", false},
    {"zoomIn", "Zoom In", "CmdOrCtrl+Plus", false},
    {"zoomOut", "Zoom Out", "CmdOrCtrl+-", false},
    {"togglefullscreen", "Toggle Full Screen", "F11", false},
    {"minimize", "Minimize", "CmdOrCtrl+M", false},
    {"zoom", "Zoom", "", false},
    {"close", "Close Window", "CmdOrCtrl+W", false},
    {"quit", "Exit", "", false},
    {"about", "About ", "", true},
    {"hide", "Hide ", "Cmd+H", true},
    {"hideOthers", "Hide Others", "Alt+Cmd+H", true},
    {"unhide", "Show All", "", true},
    {"front", "Bring All to Front", "", true},
    {"services", "Services", "", true},
    {"startSpeaking", "Start Speaking", "", true},
    {"stopSpeaking", "Stop Speaking", "", true},
    {"window", "Window", "", true},
    {"help", "Help", "", true},
    {"appMenu", "", "", true},
    {"fileMenu", "File", "", false},
    {"editMenu", "Edit", "", false},
    {"viewMenu", "View", "", false},
    {"windowMenu", "Window", "", false},
}};

// Submenus of the menu roles; "-" is a separator.
struct RoleSubmenu {
  std::string_view role;
  std::vector<std::string_view> entries;
};

// Built once, on the first call. Each entry names a role that roleSubmenu turns into a fresh item,
// and "-" becomes a separator.
const std::vector<RoleSubmenu>& roleSubmenus() {
  static const std::vector<RoleSubmenu> table = {
      {"appMenu", {"about", "-", "services", "-", "hide", "hideOthers", "unhide", "-", "quit"}},
      {"fileMenu", {"quit"}},
      {"editMenu", {"undo", "redo", "-", "cut", "copy", "paste", "delete", "-", "selectAll"}},
      {"viewMenu",
       {"reload", "forceReload", "toggleDevTools", "-", "resetZoom", "zoomIn", "zoomOut", "-", "togglefullscreen"}},
      {"windowMenu", {"minimize", "close"}},
  };
  return table;
}

// Ascending levels that nextZoom steps between, from 0.25 up to 5.0.
constexpr std::array<double, 17> zoomLevels{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

// Edit roles and the document command each runs.
std::string_view editCommand(std::string_view role) {
  // Returns the role itself for the seven roles whose command has the same name, "paste" for
  // pasteAndMatchStyle, and empty for every other role.
  if (role == "undo" || role == "redo" || role == "cut" || role == "copy" || role == "paste" || role == "delete" ||
      role == "selectAll")
    return role;
  if (role == "pasteAndMatchStyle") return "paste";
  return {};
}

}  // namespace

// Example with appName "Terravo": about gives "About Terravo", hide gives "Hide Terravo" and
// appMenu gives "Terravo". An unknown role such as "custom" gets the label "custom", no
// accelerator, and stays visible.
RoleDefaults roleDefaults(const MenuRole& role, const std::string& appName) {
  for (const auto& r : roles) {
    if (r.name != role) continue;
    RoleDefaults d{std::string(r.label), std::string(r.accelerator), r.hidden};
    if (role == "about" || role == "hide") d.Label += appName;
    if (role == "appMenu") d.Label = appName;
    return d;
  }
  return {role, "", false};
}

// Each call makes new items, so two items with the same role never share children. Entries get
// only a Role or a separator Type, and prepare fills in their labels when the parent is added.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role) {
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const auto& s : roleSubmenus()) {
    if (s.role != role) continue;
    for (const auto entry : s.entries) {
      auto item = std::make_shared<MenuItem>();
      if (entry == "-") {
        item->Type = "separator";
      } else {
        item->Role = std::string(entry);
      }
      items.push_back(std::move(item));
    }
  }
  return items;
}

// The 0.001 tolerance treats a zoom that close to a level as that level. Going in from 1.05 gives
// 1.1, but from 1.1005 it gives 1.25, since 1.1 is not above 1.1015. Going out from 0.3301 gives
// 0.25, and from 0.3311 it gives 0.33. Past either end the result clamps, so in from 7.0 gives
// 5.0.
double nextZoom(double z, bool in) {
  if (in) {
    for (const double level : zoomLevels) {
      if (level > z + 0.001) return level;
    }
    return zoomLevels.back();
  }
  for (auto it = zoomLevels.rbegin(); it != zoomLevels.rend(); ++it) {
    if (*it < z - 0.001) return *it;
  }
  return zoomLevels.front();
}

// quit is handled before any window check, so it works with no focused window; every other role
// needs a window that has a native window. Edit roles are handled next, then the window roles that
// apply to both kinds of content, and the page roles last, after drawn content has returned.
void performRole(const MenuRole& role, const std::shared_ptr<Window>& window) {
  if (role.empty()) return;
  if (role == "quit") {
    App.Quit();
    return;
  }
  if (!window) return;
  platform::Window* native = window->nativeWindow();
  if (native == nullptr) return;
  // A window that draws its own content has no page to reload, zoom or
  // inspect.
  const bool content = native->Surface() != nullptr;
  if (const auto command = editCommand(role); !command.empty()) {
    // Drawn content takes edit commands through its own events, which the
    // surfaces deliver; a page runs the document's command.
    if (!content) native->Eval("document.execCommand(\"" + std::string(command) + "\")");
    return;
  }
  if (role == "zoom") {
    if (native->IsMaximized()) {
      window->Unmaximize();
    } else {
      window->Maximize();
    }
  } else if (role == "close") {
    window->Close();
  } else if (role == "minimize") {
    window->Minimize();
  } else if (role == "togglefullscreen") {
    window->SetFullScreen(!native->IsFullScreen());
  } else if (content) {
    return;
  } else if (role == "reload") {
    window->Page()->Reload();
  } else if (role == "forceReload") {
    window->Page()->ReloadIgnoringCache();
  } else if (role == "toggleDevTools") {
    if (native->IsDevToolsOpened()) {
      window->Page()->CloseDevTools();
    } else {
      window->Page()->OpenDevTools();
    }
  } else if (role == "resetZoom") {
    window->Page()->SetZoomFactor(1);
  } else if (role == "zoomIn" || role == "zoomOut") {
    window->Page()->SetZoomFactor(nextZoom(window->Page()->ZoomFactor(), role == "zoomIn"));
  }
}

}  // namespace wexa::detail
