// Native menus of the GTK backend (see menu.hpp): building GTK menus from
// snapshots, a window's bar and its auto-hiding, accelerators, context
// menus, in-place item updates, and command routing with the edit roles.
//
// Accelerators. The items show their accelerator through their
// GtkAccelLabel (gtk_accel_label_set_accel), but no GtkAccelGroup binds it:
// GTK activates an accel group only for items it considers on screen, so a
// hidden (auto-hiding, frameless or full-screen) bar would lose its keys.
// The window's key-press handler, which runs before GtkWindow's own key
// handling and before the focused web view receives the key, looks the
// combination up in the window's bar and activates the item. The key is then
// consumed: the page never receives a key that chose a menu item, so a page
// that handles the same shortcut itself (even with preventDefault) does not
// run it, and the command runs exactly once, as on the other backends.
//
// Check marks. GTK toggles a check item on activation; the model toggles its
// item on the click and sends the new state back (UpdateMenuItem), which
// then agrees with the widget. Radio items are check items drawn as radio
// buttons, grouped by this unit (consecutive radio items of one menu), not
// GtkRadioMenuItems: a GTK radio group always has one member checked, the
// model's may have none. Setting a state from the model blocks the item's
// handler, since GTK reports a changed check mark as an activation.
#include "wexa/internal/linux/menu.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>

#include "wexa/internal/linux/backend.hpp"
#include "wexa/internal/linux/window.hpp"
#include "wexa/internal/platform/menu_update.hpp"

namespace wexa::gtk {

namespace {

constexpr auto modifierMask = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);

struct NamedKey {
  std::string_view key;
  guint keyval;
};
constexpr std::array<NamedKey, 31> namedKeys{{
    {"Enter", GDK_KEY_Return},
    {"Tab", GDK_KEY_Tab},
    {"Space", GDK_KEY_space},
    {"Backspace", GDK_KEY_BackSpace},
    {"Delete", GDK_KEY_Delete},
    {"Insert", GDK_KEY_Insert},
    {"Escape", GDK_KEY_Escape},
    {"Up", GDK_KEY_Up},
    {"Down", GDK_KEY_Down},
    {"Left", GDK_KEY_Left},
    {"Right", GDK_KEY_Right},
    {"Home", GDK_KEY_Home},
    {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up},
    {"PageDown", GDK_KEY_Page_Down},
    {"VolumeUp", GDK_KEY_AudioRaiseVolume},
    {"VolumeDown", GDK_KEY_AudioLowerVolume},
    {"VolumeMute", GDK_KEY_AudioMute},
    {"MediaNextTrack", GDK_KEY_AudioNext},
    {"MediaPreviousTrack", GDK_KEY_AudioPrev},
    {"MediaStop", GDK_KEY_AudioStop},
    {"MediaPlayPause", GDK_KEY_AudioPlay},
    {"PrintScreen", GDK_KEY_Print},
    {"NumDec", GDK_KEY_KP_Decimal},
    {"NumAdd", GDK_KEY_KP_Add},
    {"NumSub", GDK_KEY_KP_Subtract},
    {"NumMult", GDK_KEY_KP_Multiply},
    {"NumDiv", GDK_KEY_KP_Divide},
    {"CapsLock", GDK_KEY_Caps_Lock},
    {"NumLock", GDK_KEY_Num_Lock},
    {"ScrollLock", GDK_KEY_Scroll_Lock},
}};

// The distinct combinations a key event stands for, in the order they are
// looked up (at most three, kept without allocating: this runs for every key
// pressed in a window with accelerators).
struct EventCombos {
  std::array<KeyCombo, 3> combos{};
  std::size_t count = 0;
  void add(const KeyCombo& k) {
    if (std::find(begin(), end(), k) == end()) combos[count++] = k;
  }
  const KeyCombo* begin() const { return combos.data(); }
  const KeyCombo* end() const { return combos.data() + count; }
};

// The combinations a key event stands for: the key's unshifted symbol with
// every modifier held (Control+Shift+R), and, for a symbol that Shift makes
// (plus on the equals key), that symbol without the modifiers it used.
EventCombos eventCombos(const GdkEventKey* e) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  auto state = static_cast<GdkModifierType>(e->state);
  gdk_keymap_add_virtual_modifiers(keymap, &state);
  const auto mods = static_cast<GdkModifierType>(state & modifierMask);
  EventCombos out;
  guint base = 0;
  if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, GdkModifierType(0), e->group, &base, nullptr,
                                          nullptr, nullptr)) {
    out.add({gdk_keyval_to_lower(base), mods});
  }
  guint shifted = 0;
  GdkModifierType consumed = GdkModifierType(0);
  if (gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(e->state), e->group,
                                          &shifted, nullptr, nullptr, &consumed) &&
      gdk_keyval_to_lower(shifted) == gdk_keyval_to_upper(shifted)) {
    out.add({shifted, static_cast<GdkModifierType>(mods & ~consumed)});
  }
  out.add({gdk_keyval_to_lower(e->keyval), mods});
  return out;
}

// The program's window that has the keyboard, if any.
NativeWindow* activeWindow(Backend& b) {
  for (platform::Window* w : b.openWindows()) {
    if (w->IsFocused()) return static_cast<NativeWindow*>(w);
  }
  return nullptr;
}

// The height a widget asks for.
int naturalHeight(GtkWidget* w) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(w, &minimum, &natural);
  return natural;
}

// Shows a popup tree in a window's web view at a point, or at the mouse
// pointer; the tree is deleted once the menu has closed and its choice has
// been handled.
void showPopup(std::unique_ptr<MenuTree> tree, NativeWindow* w, std::optional<platform::Point> at) {
  GtkWidget* menu = tree->widget();
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* in = nullptr;
  GdkRectangle rect{0, 0, 1, 1};
  if (w != nullptr) {
    auto* view = GTK_WIDGET(w->view());
    in = gtk_widget_get_window(view);
    if (at) {
      rect.x = at->X;
      rect.y = at->Y;
      if (!gtk_widget_get_has_window(view)) {
        GtkAllocation a;
        gtk_widget_get_allocation(view, &a);
        rect.x += a.x;
        rect.y += a.y;
      }
    } else if (pointer != nullptr && in != nullptr) {
      gdk_window_get_device_position(in, pointer, &rect.x, &rect.y, nullptr);
    }
    gtk_menu_set_screen(GTK_MENU(menu), gtk_widget_get_screen(view));
  }
  if (in == nullptr) {
    in = gdk_get_default_root_window();
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &rect.x, &rect.y);
  }
  MenuTree* t = tree.release();
  // GTK closes the menu ("deactivate") before it activates the chosen item:
  // the tree goes on the next idle turn, after the activation.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
                     g_signal_handlers_disconnect_by_data(shell, data);
                     MenuTree::deleteLater(std::unique_ptr<MenuTree>(static_cast<MenuTree*>(data)), false);
                   }),
                   t);
  // The menu takes the pointer and keyboard of the event that opened it;
  // called from the program rather than from an input event, the pointer's.
  GdkEvent* trigger = gtk_get_current_event();
  if (trigger == nullptr && pointer != nullptr) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(in));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 0;  // no button held
    gdk_event_set_device(trigger, pointer);
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), in, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  if (trigger != nullptr) gdk_event_free(trigger);
  if (!gtk_widget_get_visible(menu)) {
    // Not shown (no pointer to grab): nothing will close it.
    g_signal_handlers_disconnect_by_data(menu, t);
    MenuTree::deleteLater(std::unique_ptr<MenuTree>(t));
  }
}

}  // namespace

// ---------------------------------------------------------------- keys and labels

guint keyvalOf(std::string_view key) {
  for (const NamedKey& k : namedKeys) {
    if (k.key == key) return k.keyval;
  }
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    unsigned n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9' || n > 24) return 0;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n >= 1 && n <= 24 ? GDK_KEY_F1 + (n - 1) : 0;
  }
  if (key.size() == 4 && key.starts_with("Num") && key[3] >= '0' && key[3] <= '9') {
    return GDK_KEY_KP_0 + static_cast<guint>(key[3] - '0');
  }
  // One character (one code point in UTF-8).
  const gchar* end = nullptr;
  if (!key.empty() && g_utf8_validate(key.data(), static_cast<gssize>(key.size()), &end) &&
      g_utf8_strlen(key.data(), static_cast<gssize>(key.size())) == 1) {
    const guint keyval = gdk_unicode_to_keyval(g_utf8_get_char(key.data()));
    return gdk_keyval_to_lower(keyval);
  }
  return 0;
}

std::vector<KeyCombo> keyCombos(const accelerator::Accelerator& a) {
  const guint keyval = keyvalOf(a.Key);
  if (keyval == 0) return {};
  guint mods = 0;
  if (a.Has(accelerator::ModCtrl)) mods |= GDK_CONTROL_MASK;
  if (a.Has(accelerator::ModAlt)) mods |= GDK_MOD1_MASK;
  if (a.Has(accelerator::ModShift)) mods |= GDK_SHIFT_MASK;
  if (a.Has(accelerator::ModSuper)) mods |= GDK_SUPER_MASK;
  std::vector<KeyCombo> out{{keyval, static_cast<GdkModifierType>(mods)}};
  if (keyval == GDK_KEY_plus) out.push_back({GDK_KEY_equal, static_cast<GdkModifierType>(mods)});
  return out;
}

std::string mnemonicLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&' && i + 1 < label.size()) {
      ++i;
      if (label[i] == '&') {
        out += '&';
      } else if (label[i] == '_') {
        out += "__";  // no mnemonic on a literal underscore
      } else {
        out += '_';
        out += label[i];
      }
    } else {
      out += c;
    }
  }
  return out;
}

const char* editingCommand(std::string_view role) {
  struct Command {
    std::string_view role;
    const char* command;
  };
  static constexpr std::array<Command, 8> commands{{
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},
      {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE},
      {"pasteAndMatchStyle", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
      {"delete", "Delete"},  // the engine's own command; no constant names it
      {"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  }};
  for (const Command& c : commands) {
    if (c.role == role) return c.command;
  }
  return nullptr;
}

// ---------------------------------------------------------------- trees

struct MenuTree::Entry {
  MenuTree* tree = nullptr;
  Entry* parent = nullptr;      // the item whose submenu holds this one
  GtkWidget* widget = nullptr;  // a reference of ours
  std::int64_t id = 0;
  std::string role;
  int type = platform::MenuItemNormal;
  bool command = false;  // chosen by a click (not a separator or a submenu)
  std::vector<KeyCombo> keys;
  gulong handler = 0;
  std::shared_ptr<std::vector<Entry*>> group;  // radio items: the group, this one included
};

MenuTree::MenuTree(Backend& backend, const platform::Menu& menu, bool bar, std::weak_ptr<NativeWindow> window)
    : backend_(backend), window_(std::move(window)), hasWindow_(!window_.expired()) {
  root_ = build(menu, bar, nullptr);
  g_object_ref_sink(root_);
  noteKeys();
  backend_.menuTrees().push_back(this);
}

MenuTree::~MenuTree() {
  retire();
  for (auto& e : entries_) {
    if (e->handler != 0 && g_signal_handler_is_connected(e->widget, e->handler)) {
      g_signal_handler_disconnect(e->widget, e->handler);
    }
  }
  g_signal_handlers_disconnect_by_data(root_, this);
  gtk_widget_destroy(root_);
  g_object_unref(root_);
  for (auto& e : entries_) g_object_unref(e->widget);
}

void MenuTree::retire() {
  if (retired_) return;
  retired_ = true;
  std::erase(backend_.menuTrees(), this);
}

void MenuTree::deleteLater(std::unique_ptr<MenuTree> tree, bool retire) {
  if (tree == nullptr) return;
  if (retire) tree->retire();
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, tree.release(),
      [](gpointer data) { delete static_cast<MenuTree*>(data); });
}

GtkWidget* MenuTree::build(const platform::Menu& menu, bool bar, Entry* parent) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  std::shared_ptr<std::vector<Entry*>> group;
  for (const platform::MenuItem& item : menu.Items) {
    if (item.Type != platform::MenuItemRadio) group.reset();
    auto e = std::make_unique<Entry>();
    e->tree = this;
    e->parent = parent;
    e->id = item.ID;
    e->role = item.Role;
    e->type = item.Type;
    GtkWidget* w = nullptr;
    if (item.Type == platform::MenuItemSeparator) {
      w = gtk_separator_menu_item_new();
    } else if (item.Submenu != nullptr && !item.Submenu->Items.empty()) {
      w = gtk_menu_item_new_with_mnemonic("");
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(*item.Submenu, false, e.get()));
    } else {
      e->command = true;
      if (item.Type == platform::MenuItemCheckbox || item.Type == platform::MenuItemRadio) {
        w = gtk_check_menu_item_new_with_mnemonic("");
        if (item.Type == platform::MenuItemRadio) {
          gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), TRUE);
          if (group == nullptr) group = std::make_shared<std::vector<Entry*>>();
          group->push_back(e.get());
          e->group = group;
        }
      } else {
        w = gtk_menu_item_new_with_mnemonic("");
      }
    }
    g_object_ref_sink(w);
    e->widget = w;
    // Hidden items are built too, not shown: a later update may show them.
    apply(*e, item);
    if (e->command) e->handler = g_signal_connect(w, "activate", G_CALLBACK(onActivate), e.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
    entries_.push_back(std::move(e));
  }
  return shell;
}

void MenuTree::apply(Entry& e, const platform::MenuItem& item) {
  GtkWidget* w = e.widget;
  if (e.type != platform::MenuItemSeparator) {
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(w), TRUE);
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), mnemonicLabel(item.Label).c_str());
    gtk_widget_set_sensitive(w, item.Enabled);
    gtk_widget_set_tooltip_text(w, item.ToolTip.empty() ? nullptr : item.ToolTip.c_str());
  }
  if (e.command) {
    // An accelerator that does not parse is shown and bound as none.
    e.keys.clear();
    if (!item.Accelerator.empty()) {
      if (auto a = accelerator::Parse(item.Accelerator, "linux")) e.keys = keyCombos(*a);
    }
    if (auto* label = gtk_bin_get_child(GTK_BIN(w)); label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
      const KeyCombo shown = e.keys.empty() ? KeyCombo{} : e.keys.front();
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shown.keyval, shown.mods);
    }
    if (GTK_IS_CHECK_MENU_ITEM(w)) {
      if (e.handler != 0) g_signal_handler_block(w, e.handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.Checked);
      if (e.handler != 0) g_signal_handler_unblock(w, e.handler);
    }
  }
  gtk_widget_set_visible(w, item.Visible);
}

void MenuTree::update(const platform::MenuItem& item) {
  for (auto& e : entries_) {
    if (e->id == item.ID) apply(*e, item);
  }
  noteKeys();
}

void MenuTree::noteKeys() {
  hasKeys_ = std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return !e->keys.empty(); });
}

std::vector<GtkWidget*> MenuTree::itemsOf(std::int64_t id) const {
  std::vector<GtkWidget*> out;
  for (const auto& e : entries_) {
    if (e->id == id) out.push_back(e->widget);
  }
  return out;
}

GtkWidget* MenuTree::itemForKey(const KeyCombo& k) const {
  for (const auto& e : entries_) {
    if (!e->command || std::find(e->keys.begin(), e->keys.end(), k) == e->keys.end()) continue;
    bool usable = true;
    for (const Entry* p = e.get(); p != nullptr && usable; p = p->parent) {
      usable = gtk_widget_get_visible(p->widget) && gtk_widget_get_sensitive(p->widget);
    }
    if (usable) return e->widget;
  }
  return nullptr;
}

void MenuTree::onActivate(GtkMenuItem*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  e->tree->activated(*e);
}

void MenuTree::activated(Entry& e) {
  if (retired_) return;
  if (e.group != nullptr) {
    // The chosen radio item is checked (GTK has just toggled it, perhaps
    // off), the rest of its group not.
    for (Entry* other : *e.group) {
      g_signal_handler_block(other->widget, other->handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(other->widget), other == &e);
      g_signal_handler_unblock(other->widget, other->handler);
    }
  }
  // Everything needed is copied: the report may replace this menu or close
  // its window.
  const std::int64_t id = e.id;
  const std::string role = e.role;
  Backend& b = backend_;
  auto window = window_.lock();
  NativeWindow* w = window != nullptr && !window->closed() ? window.get() : nullptr;
  if (hasWindow_ && w == nullptr) return;  // its window closed while the menu was open
  menuCommand(b, id, role, w);
}

// ---------------------------------------------------------------- routing

void menuCommand(Backend& b, std::int64_t id, const std::string& role, NativeWindow* w) {
  if (w == nullptr) w = activeWindow(b);
  if (w != nullptr && !w->closed()) {
    if (const char* command = editingCommand(role)) {
      webkit_web_view_execute_editing_command(w->view(), command);
      return;
    }
  }
  if (platform::AppHandler* h = b.appHandler()) h->MenuItemClicked(id);
}

// ---------------------------------------------------------------- a window's bar

WindowMenu::WindowMenu(NativeWindow& window, GtkWidget* box)
    : window_(window), box_(box), autoHide_(window.options_.AutoHideMenu) {
  keyPress_ = g_signal_connect(window_.window_, "key-press-event", G_CALLBACK(onKey), this);
  keyRelease_ = g_signal_connect(window_.window_, "key-release-event", G_CALLBACK(onKey), this);
  // Alt that ends up moving the window, clicking or switching to another
  // window is not Alt alone.
  focusOut_ = g_signal_connect_swapped(window_.window_, "focus-out-event", G_CALLBACK(onAltInterrupted), this);
  // The web view takes its clicks itself: they are seen there, before it.
  buttonPress_ =
      g_signal_connect_swapped(window_.view(), "button-press-event", G_CALLBACK(onAltInterrupted), this);
}

gboolean WindowMenu::onAltInterrupted(gpointer self) {
  static_cast<WindowMenu*>(self)->altAlone_ = false;
  return FALSE;
}

WindowMenu::~WindowMenu() { close(); }

void WindowMenu::close() {
  if (closed_) return;
  closed_ = true;
  if (window_.window_ != nullptr) {
    for (const gulong handler : {keyPress_, keyRelease_, focusOut_}) g_signal_handler_disconnect(window_.window_, handler);
  }
  if (window_.view() != nullptr && buttonPress_ != 0) {
    g_signal_handler_disconnect(window_.view(), buttonPress_);
  }
  if (bar_ != nullptr) {
    g_signal_handlers_disconnect_by_data(bar_->widget(), this);
    MenuTree::deleteLater(std::move(bar_));
  }
}

void WindowMenu::set(const platform::Menu* menu) {
  if (closed_) return;
  own_ = menu != nullptr;
  install(menu != nullptr ? std::make_shared<platform::Menu>(*menu) : window_.backend_.applicationMenu());
}

void WindowMenu::itemChanged(const platform::MenuItem& item) {
  // Without a menu of its own, the window shares the application's, which
  // the backend updates.
  if (own_) platform::applyItemUpdate(*menu_, item);
}

void WindowMenu::applicationMenuChanged() {
  if (!closed_ && !own_) install(window_.backend_.applicationMenu());
}

void WindowMenu::install(std::shared_ptr<platform::Menu> menu) {
  const int before = barHeight();
  if (bar_ != nullptr) {
    // The old bar may be the one whose item is being chosen: it goes once
    // the activation is over.
    g_signal_handlers_disconnect_by_data(bar_->widget(), this);
    gtk_widget_hide(bar_->widget());
    MenuTree::deleteLater(std::move(bar_));
  }
  menu_ = std::move(menu);
  revealed_ = false;
  if (menu_ != nullptr && !menu_->Items.empty()) {
    bar_ = std::make_unique<MenuTree>(window_.backend_, *menu_, true, window_.weak_from_this());
    GtkWidget* bar = bar_->widget();
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), bar, 0);
    g_signal_connect(bar, "deactivate", G_CALLBACK(onBarDeactivate), this);
    gtk_widget_set_visible(bar, barShown());
  }
  window_.menuBarChanged(barHeight() - before);
}

bool WindowMenu::barAllowed() const {
  return !window_.options_.Frameless && !window_.hiddenTitleBar_ && !window_.fullScreen_;
}

bool WindowMenu::barShown() const { return bar_ != nullptr && barAllowed() && (!autoHide_ || revealed_); }

int WindowMenu::barHeight() const { return barShown() ? naturalHeight(bar_->widget()) : 0; }

void WindowMenu::attach() {
  if (closed_ || bar_ == nullptr) return;
  GtkWidget* bar = bar_->widget();
  const bool shown = barShown();
  if (shown == gtk_widget_get_visible(bar)) return;
  const int height = naturalHeight(bar);
  gtk_widget_set_visible(bar, shown);
  window_.menuBarChanged(shown ? height : -height);
}

void WindowMenu::setAutoHide(bool on) {
  if (closed_) return;
  autoHide_ = on;
  if (!on) revealed_ = false;
  attach();
}

void WindowMenu::reveal(bool on) {
  revealed_ = on;
  attach();
}

// A window that cannot show its bar (frameless, a page-drawn title bar, full
// screen) shows it as a popup under the title bar when Alt is pressed alone.
// Only called with a bar built (from a menu with items).
void WindowMenu::popupBar() {
  const platform::TitleBar bar = window_.TitleBar();
  showPopup(std::make_unique<MenuTree>(window_.backend_, *menu_, false, window_.weak_from_this()), &window_,
            platform::Point{0, bar.Height});
}

gboolean WindowMenu::onKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  return static_cast<WindowMenu*>(self)->key(e) ? TRUE : FALSE;
}

void WindowMenu::onBarDeactivate(GtkMenuShell*, gpointer self) {
  // The bar's menu closed (an item chosen, Escape, a click elsewhere).
  auto* m = static_cast<WindowMenu*>(self);
  if (m->revealed_) m->reveal(false);
}

bool WindowMenu::key(GdkEventKey* e) {
  if (closed_) return false;
  const bool alt = e->keyval == GDK_KEY_Alt_L || e->keyval == GDK_KEY_Alt_R;
  if (e->type == GDK_KEY_RELEASE) {
    if (!alt || !std::exchange(altAlone_, false) || bar_ == nullptr) return false;
    if (!barAllowed()) {
      popupBar();
    } else if (autoHide_) {
      reveal(!revealed_);
    }
    return false;
  }
  if (alt) {
    altAlone_ = (e->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)) == 0;
    return false;
  }
  altAlone_ = false;
  if (e->keyval == GDK_KEY_Escape && revealed_) {
    reveal(false);
    return true;
  }
  if (bar_ == nullptr || !bar_->hasKeys()) return false;
  for (const KeyCombo& k : eventCombos(e)) {
    if (GtkWidget* item = bar_->itemForKey(k)) {
      // The activation may close the window and this with it.
      g_object_ref(item);
      gtk_widget_activate(item);
      g_object_unref(item);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- backend operations

void Backend::SetApplicationMenu(const platform::Menu* m) {
  appMenu_ = m != nullptr ? std::make_shared<platform::Menu>(*m) : nullptr;
  const std::vector<NativeWindow*> open = windows_;
  for (NativeWindow* w : open) {
    if (!w->closed()) w->menu()->applicationMenuChanged();
  }
}

void Backend::UpdateMenuItem(const platform::MenuItem& item) {
  // The stored menus first: a window opened later and a bar popped up on Alt
  // are built from them.
  if (appMenu_ != nullptr) platform::applyItemUpdate(*appMenu_, item);
  for (NativeWindow* w : windows_) {
    if (!w->closed()) w->menu()->itemChanged(item);
  }
  const std::vector<MenuTree*> trees = menuTrees_;
  for (MenuTree* t : trees) t->update(item);
}

void Backend::PopupMenu(const platform::Menu& menu, platform::Window* target, std::optional<platform::Point> at) {
  if (!initialised_ || menu.Items.empty()) return;
  auto* w = dynamic_cast<NativeWindow*>(target);
  if (w != nullptr && w->closed()) w = nullptr;
  std::weak_ptr<NativeWindow> owner = w != nullptr ? w->weak_from_this() : std::weak_ptr<NativeWindow>{};
  showPopup(std::make_unique<MenuTree>(*this, menu, false, owner), w, w != nullptr ? at : std::nullopt);
}

}  // namespace wexa::gtk
