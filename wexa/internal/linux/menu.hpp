// Native menus of the GTK backend: menu snapshots built into GTK menus (a
// window's menu bar above its web view, context menus), accelerators shown
// in the items and bound while the window has the keyboard, clicks routed to
// the application, and the standard edit roles performed by the web view.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/accelerator.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk {

class Backend;
class NativeWindow;

// A key combination as GTK sees it: a key symbol and Control, Alt (Mod1),
// Shift and Super.
struct KeyCombo {
  guint keyval = 0;
  GdkModifierType mods = GdkModifierType(0);
  bool operator==(const KeyCombo&) const = default;
};

// The key symbol of a canonical key name (wexa/accelerator.hpp); 0 when
// there is none.
guint keyvalOf(std::string_view key);

// The combinations that press an accelerator: one, or two for "+" (also the
// plus/equals key without Shift); none when its key has no symbol.
std::vector<KeyCombo> keyCombos(const accelerator::Accelerator& a);

// A label in the model's form ('&' before the mnemonic character, "&&" for
// '&') in GTK's ('_' before it, "__" for '_').
std::string mnemonicLabel(std::string_view label);

// One built menu: a window's bar or a popup. Owns its widgets; every item
// knows its model item's identifier, so that updates reach it in place.
class MenuTree {
 public:
  MenuTree(Backend& backend, const platform::Menu& menu, bool bar, std::weak_ptr<NativeWindow> window);
  ~MenuTree();
  MenuTree(const MenuTree&) = delete;
  MenuTree& operator=(const MenuTree&) = delete;

  // The GtkMenuBar or GtkMenu.
  GtkWidget* widget() const { return root_; }
  // Applies a changed item to the widgets built for it.
  void update(const platform::MenuItem& item);
  // The command item bound to the key combination that can be chosen now
  // (shown and enabled, with every menu above it), or null.
  GtkWidget* itemForKey(const KeyCombo& k) const;
  // Some item is bound to a key combination.
  bool hasKeys() const { return hasKeys_; }
  // The widgets built for a model item (tests, updates).
  std::vector<GtkWidget*> itemsOf(std::int64_t id) const;
  // No further clicks are reported (the tree is being replaced or its
  // window closed); the widgets stay until the tree is deleted.
  void retire();
  // Deletes the tree once the main loop is idle, after any activation in
  // progress has been handled; retired at once unless a choice made as it
  // closes (a popup's) is still to be reported.
  static void deleteLater(std::unique_ptr<MenuTree> tree, bool retire = true);

 private:
  struct Entry;
  GtkWidget* build(const platform::Menu& menu, bool bar, Entry* parent);
  void apply(Entry& e, const platform::MenuItem& item);
  void noteKeys();
  static void onActivate(GtkMenuItem* item, gpointer entry);
  void activated(Entry& e);

  Backend& backend_;
  std::weak_ptr<NativeWindow> window_;
  bool hasWindow_ = false;  // made for a window (which may have closed since)
  bool retired_ = false;
  bool hasKeys_ = false;
  GtkWidget* root_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The menu side of a window: the bar in its box above the web view, the
// auto-hide state, the accelerators and Alt.
class WindowMenu {
 public:
  WindowMenu(NativeWindow& window, GtkWidget* box);
  ~WindowMenu();

  // A menu of the window's own (null: the application menu).
  void set(const platform::Menu* menu);
  // An item changed (UpdateMenuItem): the window's own stored menu follows,
  // so that what is built from it later (the Alt popup) shows it as it is.
  void itemChanged(const platform::MenuItem& item);
  // The application menu changed: installed unless the window has its own.
  void applicationMenuChanged();
  void setAutoHide(bool on);
  // Shows or hides the bar as the window's frame, full screen and
  // auto-hide state allow.
  void attach();
  // The bar is on screen (or is being shown) now.
  bool barShown() const;
  // The height the bar takes above the web view, 0 when it is not shown.
  int barHeight() const;
  // The window is closing: no widget or handler of it is used again.
  void close();
  MenuTree* bar() const { return bar_.get(); }

 private:
  void install(std::shared_ptr<platform::Menu> menu);
  // The window can show a bar (not frameless, no page-drawn title bar, not
  // full screen).
  bool barAllowed() const;
  void reveal(bool on);
  void popupBar();
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean onAltInterrupted(gpointer self);
  static void onBarDeactivate(GtkMenuShell*, gpointer self);
  bool key(GdkEventKey* e);

  NativeWindow& window_;
  GtkWidget* box_ = nullptr;
  std::shared_ptr<platform::Menu> menu_;
  std::unique_ptr<MenuTree> bar_;
  bool own_ = false;
  bool autoHide_ = false;
  bool revealed_ = false;
  bool altAlone_ = false;  // Alt is down and nothing else was pressed since
  bool closed_ = false;
  gulong keyPress_ = 0;
  gulong keyRelease_ = 0;
  gulong focusOut_ = 0;
  gulong buttonPress_ = 0;
};

// Routes a chosen item: an edit role is performed in the window's web view
// (and not reported), anything else reaches the application. Without a
// window, the program's active window is the one edited.
void menuCommand(Backend& b, std::int64_t id, const std::string& role, NativeWindow* window);

// The web view's editing command of an edit role; null for other roles.
const char* editingCommand(std::string_view role);

}  // namespace wexa::gtk
