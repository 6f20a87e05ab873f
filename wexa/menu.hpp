// Menus of the application, of windows and of context pop-ups: the model an
// application builds, the standard roles that fill labels, accelerators,
// submenus and actions, and the bookkeeping that turns a click reported by
// the backend back into its item.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wexa/internal/platform/platform.hpp"

namespace wexa {

class Menu;
class Window;

// "normal", "separator", "submenu", "checkbox" or "radio"; empty is filled
// when the item is added ("submenu" with a submenu, else "normal").
using MenuItemType = std::string;
// A standard role ("copy", "reload", "editMenu", ...) or empty.
using MenuRole = std::string;

// One menu entry. Set the public fields before adding the item to a menu;
// afterwards change it through the setters, which push the change to the
// native menus. Items are shared: keep the pointer to change one later.
class MenuItem {
 public:
  std::string ID;  // the application's own name for ItemByID; need not be unique
  std::string Label;
  MenuItemType Type;
  MenuRole Role;
  std::string Accelerator;
  bool Disabled = false;
  bool Hidden = false;
  bool Checked = false;
  std::string ToolTip;
  // Child items; an empty list means none (a role may then give its own).
  std::vector<std::shared_ptr<MenuItem>> Submenu;
  // Called on the main thread after the role's action, with the focused
  // window (null when no window of the application is focused).
  std::function<void(MenuItem& item, std::shared_ptr<Window> window)> Click;

  // Any thread.
  void SetEnabled(bool enabled);
  bool IsEnabled() const;
  void SetVisible(bool visible);
  bool IsVisible() const;
  // Checking a radio item clears the other items of its radio group.
  void SetChecked(bool checked);
  bool IsChecked() const;
  void SetLabel(std::string label);
  void SetAccelerator(std::string accelerator);

  // ---- framework internals
  // The process-wide identifier the backend reports clicks with; 0 until the
  // item is first added to a menu.
  std::int64_t uid() const;

 private:
  friend struct MenuModel;
  std::int64_t uid_ = 0;
  std::weak_ptr<Menu> parent_;
  std::shared_ptr<Menu> sub_;
};

// An ordered list of items. Any thread.
class Menu : public std::enable_shared_from_this<Menu> {
 public:
  // A copy of the item list.
  std::vector<std::shared_ptr<MenuItem>> Items() const;
  // Adds items at the end, then updates the native menus.
  void Append(std::vector<std::shared_ptr<MenuItem>> items);
  void Append(std::shared_ptr<MenuItem> item) { Append(std::vector{std::move(item)}); }
  // Inserts an item before index (clamped to 0..size), then updates the
  // native menus.
  void Insert(std::ptrdiff_t index, std::shared_ptr<MenuItem> item);
  // The first item, depth first (an item before its submenu), whose ID is id.
  std::shared_ptr<MenuItem> ItemByID(const std::string& id) const;
  // Shows the menu as a context menu of the window (null: none) at the mouse
  // cursor, or at x, y in the window's client area. On the main thread these
  // must not be called before App.Run.
  void Popup(const std::shared_ptr<Window>& window);
  void PopupAt(const std::shared_ptr<Window>& window, int x, int y);

 private:
  friend struct MenuModel;
  friend std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items);
  struct Private {};

 public:
  explicit Menu(Private) {}

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// A menu of the items, in order.
std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items = {});

namespace detail {

// The snapshot handed to the backend; null for a null menu.
std::shared_ptr<platform::Menu> menuSnapshot(const Menu* menu);
// A click the backend reported (main thread).
void menuItemClicked(std::int64_t uid);
// Sends the application menu and the windows' own menus to the backend again
// (posted to the main loop) once the application is ready.
void refreshMenus();
// The zoom factor after one zoomIn (in) or zoomOut step from z.
double nextZoom(double z, bool in);
// The action of a role on a window (null: none); main thread.
void performRole(const MenuRole& role, const std::shared_ptr<Window>& window);

}  // namespace detail
}  // namespace wexa

namespace wexa::detail {

// What a role gives an item that leaves the field empty. Unknown roles get
// their own text as label.
struct RoleDefaults {
  std::string Label;
  std::string Accelerator;
  bool Hidden = false;  // forced hidden on this platform
};
RoleDefaults roleDefaults(const MenuRole& role, const std::string& appName);
// A fresh set of items for a role's submenu; empty for roles without one.
std::vector<std::shared_ptr<MenuItem>> roleSubmenu(const MenuRole& role);

}  // namespace wexa::detail
