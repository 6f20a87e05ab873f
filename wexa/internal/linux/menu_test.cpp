// Native menus of the GTK backend with real GTK widgets and a real web view
// on a private X server: the bar and its items, activation and its reports,
// check marks, in-place updates, accelerators pressed with XTest while the
// page has the keyboard, the auto-hiding bar, context menus, the edit roles
// and windows that close under their menus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wexa/internal/linux/backend.hpp"
#include "wexa/internal/linux/menu.hpp"
#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/linux/testing/gtk_pump.hpp"
#include "wexa/internal/linux/window.hpp"
#include "wexa/internal/testing/recording_handlers.hpp"
#include "wexa/loop.hpp"
#include "wexa/menu.hpp"
#include "wexa/window.hpp"

// Xlib last: its macros (None, Bool) would break the headers above.
#include "wexa/internal/linux/testing/x_input.hpp"

namespace {

using namespace std::chrono_literals;
using wexa::gtk::KeyCombo;
using wexa::gtk::testing::call;
using wexa::gtk::testing::press;
using wexa::gtk::testing::pumpFor;
using wexa::gtk::testing::pumpUntil;
using wexa::gtk::testing::xserver;
using wexa::platform::Menu;
using wexa::platform::MenuItem;

// ---------------------------------------------------------------- pure parts

TEST(MenuText, LabelsBecomeGTKMnemonics) {
  // Each pair maps a model label to the GTK label expected for it. "&&" becomes one literal '&',
  // since GTK needs no escape for '&'. A literal '_' is doubled so that GTK shows it rather than
  // treating it as a mnemonic. A lone trailing '&' is kept as it is. In "&_x" the underscore after
  // '&' is escaped to "__x" and does not become a mnemonic.
  const std::pair<const char*, const char*> cases[] = {
      {"&File", "_File"},
      {"Save &As...", "Save _As..."},
      {"Salt && Pepper", "Salt & Pepper"},
      {"snake_case", "snake__case"},
      {"Trailing&", "Trailing&"},
      {"&_x", "__x"},
      {"Plain", "Plain"},
  };
  // The streamed input names the failing case in the report.
  for (const auto& [in, out] : cases) EXPECT_EQ(wexa::gtk::mnemonicLabel(in), out) << in;
}

// Parsed accelerators become the exact GTK key combinations that press them. Letters become
// lower-case key symbols, so "R" gives GDK_KEY_r.
TEST(MenuText, AcceleratorsBecomeKeyCombinations) {
  struct Case {
    const char* text;
    std::vector<KeyCombo> combos;
  };
  const auto ctrl = GDK_CONTROL_MASK;
  // "Ctrl++" yields two combinations, plus and equals, both with Control alone, so the key works
  // with or without Shift. On Linux, CmdOrCtrl becomes Control and Alt becomes Mod1. "Num7" is the
  // keypad key and "É" is eacute.
  const Case cases[] = {
      {"CmdOrCtrl+R", {{GDK_KEY_r, ctrl}}},
      {"Ctrl++", {{GDK_KEY_plus, ctrl}, {GDK_KEY_equal, ctrl}}},
      {"Shift+Alt+CmdOrCtrl+V", {{GDK_KEY_v, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK)}}},
      {"Super+Left", {{GDK_KEY_Left, GDK_SUPER_MASK}}},
      {"F11", {{GDK_KEY_F11, GdkModifierType(0)}}},
      {"F24", {{GDK_KEY_F24, GdkModifierType(0)}}},
      {"Num7", {{GDK_KEY_KP_7, GdkModifierType(0)}}},
      {"CmdOrCtrl+-", {{GDK_KEY_minus, ctrl}}},
      {"Ctrl+PageDown", {{GDK_KEY_Page_Down, ctrl}}},
      {"Ctrl+É", {{GDK_KEY_eacute, ctrl}}},
      {"MediaPlayPause", {{GDK_KEY_AudioPlay, GdkModifierType(0)}}},
  };
  for (const Case& c : cases) {
    // The "linux" platform is what decides that CmdOrCtrl resolves to Control here.
    auto a = wexa::accelerator::Parse(c.text, "linux");
    // ASSERT rather than EXPECT, because dereferencing a failed parse would be invalid.
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(wexa::gtk::keyCombos(*a), c.combos) << c.text;
  }
}

// The role names are matched case-sensitively. pasteAndMatchStyle maps to the engine's
// PasteAsPlainText rather than to a command of the same name.
TEST(MenuText, EditRolesAreTheEnginesCommands) {
  const std::pair<const char*, const char*> cases[] = {
      {"undo", "Undo"},
      {"redo", "Redo"},
      {"cut", "Cut"},
      {"copy", "Copy"},
      {"paste", "Paste"},
      {"delete", "Delete"},
      {"selectAll", "SelectAll"},
      {"pasteAndMatchStyle", "PasteAsPlainText"},
  };
  for (const auto& [role, command] : cases) {
    // This stops at the first role with no command, before its text is compared.
    ASSERT_NE(wexa::gtk::editingCommand(role), nullptr) << role;
    EXPECT_STREQ(wexa::gtk::editingCommand(role), command);
  }
  // A non-edit role, the empty role and a capitalised edit role all give null.
  for (const char* role : {"reload", "quit", "", "Copy", "zoomIn"}) EXPECT_EQ(wexa::gtk::editingCommand(role), nullptr);
}

// ---------------------------------------------------------------- fixtures

MenuItem item(std::int64_t id, const std::string& label, const std::string& accel = {},
              int type = wexa::platform::MenuItemNormal) {
  // Fields not set here keep MenuItem's defaults, which later tests override for Visible, Enabled,
  // Checked, ToolTip and Role.
  MenuItem i;
  i.ID = id;
  i.Label = label;
  i.Accelerator = accel;
  i.Type = type;
  return i;
}

MenuItem submenu(std::int64_t id, const std::string& label, std::vector<MenuItem> items) {
  // The children are held in a shared Menu reached through Submenu.
  MenuItem i = item(id, label, {}, wexa::platform::MenuItemSubmenu);
  i.Submenu = std::make_shared<Menu>(Menu{std::move(items)});
  return i;
}

// A missing label reads as "", so it compares as a string instead of building a std::string from
// null.
std::string labelOf(GtkWidget* w) {
  const gchar* l = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
  return l != nullptr ? l : "";
}

// The accelerator comes from the item's GtkAccelLabel child. An item with none reads as KeyCombo{}
// (keyval 0, no modifiers), which is what the "Broken" row expects.
KeyCombo accelOf(GtkWidget* w) {
  KeyCombo k;
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), &k.keyval, &k.mods);
  return k;
}

// gboolean is an int, so it is compared with FALSE instead of being cast.
bool checked(GtkWidget* w) { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != FALSE; }

// One backend and a window on a page, pumped by hand.
class Menus : public ::testing::Test {
 protected:
  // Every test starts with an initialised backend and one window that has already loaded kPage.
  void SetUp() override {
    wexa::gtk::testing::privateDataFolders();
    ASSERT_TRUE(backend.Init(app, {"Menu Test", ""}));
    window = open(options());
  }
  void TearDown() override {
    // Every window opened is closed. Pumping for 50 ms lets the events those closes queue run
    // while the backend member still exists.
    for (auto& w : windows) w->Close();
    pumpFor(50ms);
  }

  static wexa::platform::WindowOptions options() {
    // A 400 × 300 window with every user capability on, so that no test is limited by a missing
    // option.
    wexa::platform::WindowOptions o;
    o.Width = 400;
    o.Height = 300;
    o.Resizable = o.Movable = o.Closable = o.Focusable = o.Fullscreenable = true;
    return o;
  }

  wexa::gtk::NativeWindow* open(const wexa::platform::WindowOptions& o, const std::string& html = kPage) {
    // On failure the error message is reported and null is returned, so the caller's ASSERT stops
    // the test.
    auto w = backend.NewWindow(o, events);
    EXPECT_TRUE(w) << w.error().message();
    if (!w) return nullptr;
    // Keeping the shared pointer keeps the window alive until TearDown closes it.
    windows.push_back(*w);
    // events is shared by all windows, so the load count is reset first. The wait then sees this
    // window's load, not an earlier one.
    events.loads = 0;
    (*w)->LoadHTML(html, "about:blank");
    (*w)->Show();
    EXPECT_TRUE(pumpUntil([&] { return events.loads > 0; })) << "the page did not load";
    // The GTK backend's windows are NativeWindows, so the downcast gives access to menu() and
    // view().
    return static_cast<wexa::gtk::NativeWindow*>(w->get());
  }

  // The widgets built for an item in a window's bar.
  static std::vector<GtkWidget*> shown(wexa::gtk::NativeWindow* w, std::int64_t id) {
    // A window with no menu has no bar tree, which reads as no widgets.
    auto* bar = w->menu()->bar();
    return bar != nullptr ? bar->itemsOf(id) : std::vector<GtkWidget*>{};
  }
  static GtkWidget* one(wexa::gtk::NativeWindow* w, std::int64_t id) {
    // Exactly one widget is expected per item in one bar. Null is returned when there is none, so
    // that callers can ASSERT on it.
    auto all = shown(w, id);
    EXPECT_EQ(all.size(), 1u) << "item " << id;
    return all.empty() ? nullptr : all.front();
  }

  // Gives the window and its web view the keyboard.
  void focus(wexa::gtk::NativeWindow* w) {
    // Focus() does not act at once. Both conditions are awaited because XTest keys must reach the
    // web view for the accelerator tests.
    w->Focus();
    ASSERT_TRUE(pumpUntil([&] {
      return gtk_window_is_active(GTK_WINDOW(reinterpret_cast<GtkWidget*>(w->Handle()))) &&
             gtk_widget_has_focus(GTK_WIDGET(w->view()));
    })) << "the window did not get the keyboard";
  }

  // The page records every keydown except the bare modifiers, as the lower-cased key with "C-"
  // when Control is held, and cancels it. Shift is not recorded, so Ctrl+Shift+R is seen as "C-r".
  // Paragraph t is the text that the copy-role test selects.
  static constexpr const char* kPage =
      "<!doctype html><body><p id=t>menu copy probe</p><script>"
      "window.keys=[];addEventListener('keydown',e=>{if(e.key!=='Control'&&e.key!=='Shift'&&e.key!=='Alt')"
      "{keys.push((e.ctrlKey?'C-':'')+e.key.toLowerCase());e.preventDefault();}});</script></body>";

  // The application side, whose menuClicks lists the reported item identifiers in order.
  wexa::testing::RecordingApp app;
  wexa::testing::RecordingWindow events;
  wexa::gtk::Backend backend;
  std::vector<std::shared_ptr<wexa::platform::Window>> windows;
  // The window opened by SetUp.
  wexa::gtk::NativeWindow* window = nullptr;
};

// A File menu: Open (Ctrl+O), a separator, a hidden and a disabled item, a
// checked check box with a tool tip, and an accelerator that does not parse.
Menu fileMenu() {
  // The identifiers run from 1 to 8. Item 7's accelerator does not parse, so it must show no key,
  // while the hidden and disabled items still show theirs.
  MenuItem hidden = item(4, "Hidden", "Ctrl+H");
  hidden.Visible = false;
  MenuItem disabled = item(5, "&Disabled", "Ctrl+D");
  disabled.Enabled = false;
  MenuItem check = item(6, "&Wrap", "CmdOrCtrl+Shift+W", wexa::platform::MenuItemCheckbox);
  check.Checked = true;
  check.ToolTip = "wrap long lines";
  return Menu{{submenu(1, "&File",
                       {item(2, "&Open", "CmdOrCtrl+O"), item(3, "", {}, wexa::platform::MenuItemSeparator), hidden,
                        disabled, check, item(7, "Broken", "Hyper+Q")}),
               submenu(8, "&Empty", {})}};
}

// Checks a window's own menu as a GtkMenuBar, with each item's label, key, visibility and
// sensitivity as in the model.
TEST_F(Menus, BarAboveTheWebViewShowsTheItems) {
  const Menu m = fileMenu();
  window->SetMenu(&m);
  auto* bar = window->menu()->bar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar->widget()));
  ASSERT_TRUE(gtk_widget_get_visible(bar->widget()));

  // The top item carries the converted mnemonic with underlining on, sits directly in the bar and
  // holds its items in a submenu.
  GtkWidget* file = one(window, 1);
  EXPECT_EQ(labelOf(file), "_File");
  EXPECT_TRUE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(file)));
  EXPECT_EQ(gtk_widget_get_parent(file), bar->widget());
  EXPECT_NE(gtk_menu_item_get_submenu(GTK_MENU_ITEM(file)), nullptr);

  struct Row {
    std::int64_t id;
    const char* label;
    KeyCombo accel;
    bool visible;
    bool sensitive;
  };
  // Each row gives the identifier, the GTK label, the shown accelerator, visibility and
  // sensitivity. A hidden or disabled item still shows its accelerator.
  const Row rows[] = {
      {2, "_Open", {GDK_KEY_o, GDK_CONTROL_MASK}, true, true},
      {4, "Hidden", {GDK_KEY_h, GDK_CONTROL_MASK}, false, true},
      {5, "_Disabled", {GDK_KEY_d, GDK_CONTROL_MASK}, true, false},
      {6, "_Wrap", {GDK_KEY_w, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)}, true, true},
      {7, "Broken", {}, true, true},
  };
  for (const Row& r : rows) {
    GtkWidget* w = one(window, r.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(labelOf(w), r.label);
    EXPECT_EQ(accelOf(w), r.accel) << r.label;
    EXPECT_EQ(gtk_widget_get_visible(w) != FALSE, r.visible) << r.label;
    EXPECT_EQ(gtk_widget_get_sensitive(w) != FALSE, r.sensitive) << r.label;
  }
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(one(window, 3)));
  GtkWidget* wrap = one(window, 6);
  EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(wrap));
  EXPECT_TRUE(checked(wrap));
  // The tool tip text is a newly allocated copy, freed here.
  gchar* tip = gtk_widget_get_tooltip_text(wrap);
  EXPECT_STREQ(tip, "wrap long lines");
  g_free(tip);
  // A submenu without items is an item of its own.
  EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(one(window, 8))), nullptr);

  // The web view keeps the content: the bar is above it, inside the frame.
  pumpUntil([&] {
    // Before the first layout the bar has no real size, so this waits until it is taller than 1
    // pixel.
    GtkAllocation a;
    gtk_widget_get_allocation(bar->widget(), &a);
    return a.height > 1;
  });
  GtkAllocation barArea;
  GtkAllocation viewArea;
  gtk_widget_get_allocation(bar->widget(), &barArea);
  gtk_widget_get_allocation(GTK_WIDGET(window->view()), &viewArea);
  // The web view starts exactly where the bar ends.
  EXPECT_EQ(viewArea.y, barArea.y + barArea.height);
  // ContentBounds measures the web view, not the box that includes the bar.
  ASSERT_TRUE(pumpUntil([&] { return window->ContentBounds().Height == viewArea.height; }));
  // The bar counts in Bounds but not in ContentBounds, so the content starts the bar's height
  // below the window's top.
  EXPECT_EQ(window->ContentBounds().Y - window->Bounds().Y, barArea.y + barArea.height);

  // Removing the menu removes the bar; the content takes its place.
  window->SetMenu(nullptr);
  // With no menu, the bar tree itself is gone, not merely hidden.
  EXPECT_EQ(window->menu()->bar(), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return window->ContentBounds().Y == window->Bounds().Y; }));
}

TEST_F(Menus, WindowCreatedWithTheApplicationMenuKeepsItsContentSize) {
  const Menu m = fileMenu();
  // Set before the window opens, so that the window is created with the bar.
  backend.SetApplicationMenu(&m);
  auto o = options();
  // With UseContentSize, 360 × 240 is the web view's size. The bar's height is added to the window
  // rather than taken from the view.
  o.UseContentSize = true;
  o.Width = 360;
  o.Height = 240;
  auto* w = open(o);
  ASSERT_NE(w->menu()->bar(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(w->menu()->bar()->widget()));
  ASSERT_TRUE(pumpUntil([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w->view()), &a);
    return a.width == 360 && a.height == 240;
  })) << "the web view is not the content size asked for";
  EXPECT_EQ(w->ContentBounds().Width, 360);
  EXPECT_EQ(w->ContentBounds().Height, 240);
  EXPECT_GT(w->Bounds().Height, 240);  // the bar is in the frame
}

// A window's own menu takes precedence over the application menu, and the application menu returns
// when the own menu is removed.
TEST_F(Menus, ApplicationMenuIsShownByWindowsWithoutTheirOwn) {
  Menu app1{{submenu(1, "App", {item(2, "Shared")})}};
  Menu own{{submenu(10, "Own", {item(11, "Mine")})}};
  auto* second = open(options());
  second->SetMenu(&own);
  // Setting the application menu after `second` has its own does not replace that own menu.
  backend.SetApplicationMenu(&app1);
  EXPECT_EQ(shown(window, 2).size(), 1u);
  EXPECT_TRUE(shown(second, 2).empty());
  EXPECT_EQ(shown(second, 11).size(), 1u);
  // The window's own menu gone: the application's.
  second->SetMenu(nullptr);
  EXPECT_EQ(shown(second, 2).size(), 1u);
  // With neither an own nor an application menu, both windows have no bar tree.
  backend.SetApplicationMenu(nullptr);
  EXPECT_EQ(window->menu()->bar(), nullptr);
  EXPECT_EQ(second->menu()->bar(), nullptr);
}

TEST_F(Menus, ActivationReportsTheItemAndChecksFollowTheModel) {
  // The submenu holds check 2, radios 3–5 with 3 checked, plain 6 and radio 7 checked. Plain item
  // 6 ends the first radio group, so 7 is in a group of its own.
  MenuItem check = item(2, "Check", {}, wexa::platform::MenuItemCheckbox);
  std::vector<MenuItem> radios;
  for (std::int64_t id : {3, 4, 5})
    radios.push_back(item(id, "Radio " + std::to_string(id), {}, wexa::platform::MenuItemRadio));
  radios[0].Checked = true;
  MenuItem other = item(7, "Other radio", {}, wexa::platform::MenuItemRadio);
  other.Checked = true;
  std::vector<MenuItem> items{check};
  items.insert(items.end(), radios.begin(), radios.end());
  items.push_back(item(6, "Plain"));
  items.push_back(other);
  const Menu m{{submenu(1, "Options", items)}};
  window->SetMenu(&m);

  // Activation is reported synchronously, so no pumping is needed.
  gtk_menu_item_activate(GTK_MENU_ITEM(one(window, 6)));
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{6}));

  // GTK ticks the box; the model's update that follows agrees and is not a
  // click of its own.
  gtk_menu_item_activate(GTK_MENU_ITEM(one(window, 2)));
  EXPECT_TRUE(checked(one(window, 2)));
  check.Checked = true;
  backend.UpdateMenuItem(check);
  EXPECT_TRUE(checked(one(window, 2)));
  check.Checked = false;
  backend.UpdateMenuItem(check);
  EXPECT_FALSE(checked(one(window, 2)));
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{6, 2}));

  // Radio: the chosen one checked, the rest of its group not; the group
  // after the plain item is another; choosing the checked one keeps it.
  for (std::int64_t chosen : {4, 4, 5}) {
    gtk_menu_item_activate(GTK_MENU_ITEM(one(window, chosen)));
    for (std::int64_t id : {3, 4, 5}) EXPECT_EQ(checked(one(window, id)), id == chosen) << chosen << " " << id;
    EXPECT_TRUE(checked(one(window, 7)));
  }
  // Every activation is reported, including the choice of an already checked radio.
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{6, 2, 4, 4, 5}));
  // A group with none checked, as the model allows.
  radios[2].Checked = false;
  backend.UpdateMenuItem(radios[2]);
  for (std::int64_t id : {3, 4, 5}) EXPECT_FALSE(checked(one(window, id)));
  EXPECT_EQ(app.menuClicks.size(), 5u);
}

TEST_F(Menus, UpdatesChangeTheShownItemsInPlace) {
  // Shown through the application menu in two windows, each with its own widgets.
  const Menu m{{submenu(1, "&Edit", {item(2, "&Find", "Ctrl+F"), item(3, "Spare")})}};
  backend.SetApplicationMenu(&m);
  auto* second = open(options());
  GtkWidget* first = one(window, 2);
  GtkWidget* other = one(second, 2);
  ASSERT_NE(first, other);

  // One update with the same identifier changes the label, accelerator and sensitivity in both
  // windows.
  MenuItem changed = item(2, "Find &Again", "Ctrl+G");
  changed.Enabled = false;
  backend.UpdateMenuItem(changed);
  for (GtkWidget* w : {first, other}) {
    EXPECT_EQ(labelOf(w), "Find _Again");
    EXPECT_EQ(accelOf(w), (KeyCombo{GDK_KEY_g, GDK_CONTROL_MASK}));
    EXPECT_FALSE(gtk_widget_get_sensitive(w));
  }
  // The same pointer is returned, so the widget was changed in place and not rebuilt.
  EXPECT_EQ(one(window, 2), first);  // the same widget
  changed.Enabled = true;
  // Visibility follows the model both ways, and the widget stays the same.
  changed.Visible = false;
  backend.UpdateMenuItem(changed);
  EXPECT_FALSE(gtk_widget_get_visible(first));
  changed.Visible = true;
  backend.UpdateMenuItem(changed);
  EXPECT_TRUE(gtk_widget_get_visible(first));
  EXPECT_EQ(one(window, 2), first);
  EXPECT_EQ(labelOf(one(window, 3)), "Spare");
  // Updates are never reported as clicks.
  EXPECT_TRUE(app.menuClicks.empty());
}

TEST_F(Menus, AcceleratorFiresOnceAndThePageDoesNotReceiveTheKey) {
  MenuItem hidden = item(4, "Hidden", "Ctrl+H");
  hidden.Visible = false;
  MenuItem off = item(5, "Off", "Ctrl+J");
  off.Enabled = false;
  const Menu m{
      {submenu(1, "&Go", {item(2, "Reload", "CmdOrCtrl+R"), item(3, "Bigger", "CmdOrCtrl+Plus"), hidden, off})}};
  window->SetMenu(&m);
  // The keys must be delivered while the page has the keyboard, so that the menu's binding
  // competes with the page.
  focus(window);
  struct Case {
    std::vector<KeySym> keys;
    std::vector<std::int64_t> clicks;  // after the case
    const char* pageKeys;              // what the page has seen after it
  };
  // The clicks and page keys build up across the cases, since neither is cleared. A bound key
  // fires its item and is hidden from the page. A key with an extra modifier, an unbound key, or
  // the key of a hidden or disabled item reaches the page instead. Ctrl+= fires item 3 through the
  // second combination of Plus.
  const Case cases[] = {
      {{XK_Control_L, XK_r}, {2}, "[]"},
      {{XK_Control_L, XK_k}, {2}, R"(["C-k"])"},                       // not a menu key: the page's
      {{XK_Control_L, XK_Shift_L, XK_r}, {2}, R"(["C-k","C-r"])"},     // other modifiers
      {{XK_Control_L, XK_equal}, {2, 3}, R"(["C-k","C-r"])"},          // plus without Shift
      {{XK_Control_L, XK_h}, {2, 3}, R"(["C-k","C-r","C-h"])"},        // hidden
      {{XK_Control_L, XK_j}, {2, 3}, R"(["C-k","C-r","C-h","C-j"])"},  // disabled
  };
  for (const Case& c : cases) {
    // Marker keys from the previous case are removed, so that the next wait needs a fresh 'z'.
    call(*window, "keys=keys.filter(k=>k!=='z'); return ''");
    press(c.keys);
    // The page has seen a marker key pressed after the case: everything
    // before it has been handled.
    press({XK_z});
    ASSERT_TRUE(pumpUntil([&] { return call(*window, "return String(keys.includes('z'))") == "true"; }));
    // The markers are left out of the comparison.
    EXPECT_EQ(call(*window, "return JSON.stringify(keys.filter(k=>k!=='z'))"), c.pageKeys);
    EXPECT_EQ(app.menuClicks, c.clicks);
  }
}

TEST_F(Menus, AutoHiddenBarAppearsOnAltAndGoesOnEscape) {
  const Menu m{{submenu(1, "&File", {item(2, "Quit", "Ctrl+Q")})}};
  window->SetMenu(&m);
  // Turning on auto-hide hides the bar at once.
  window->SetAutoHideMenu(true);
  GtkWidget* bar = window->menu()->bar()->widget();
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  focus(window);
  // Its accelerators work while it is hidden.
  press({XK_Control_L, XK_q});
  ASSERT_TRUE(pumpUntil([&] { return app.menuClicks.size() == 1; }));
  // A lone press and release of Alt reveals the bar, and Escape hides it again.
  press({XK_Alt_L});
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(bar) != FALSE; })) << "Alt did not show the bar";
  press({XK_Escape});
  EXPECT_TRUE(pumpUntil([&] { return !gtk_widget_get_visible(bar); })) << "Escape did not hide the bar";
  // Alt with another key is not Alt alone: had it shown the bar, the Alt
  // after it would hide it again.
  press({XK_Alt_L, XK_x});
  // Nothing is expected to change, so this waits a fixed 100 ms instead of for a condition.
  pumpFor(100ms);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  press({XK_Alt_L});
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(bar) != FALSE; })) << "Alt with X was taken for Alt alone";
  // Turning auto-hide off shows the bar at once.
  window->SetAutoHideMenu(false);
  EXPECT_TRUE(gtk_widget_get_visible(bar));
}

TEST_F(Menus, AutoHideFromTheWindowOptionsAndAltWithAClickIsNotAltAlone) {
  const Menu m{{submenu(1, "&File", {item(2, "Quit", "Ctrl+Q")})}};
  backend.SetApplicationMenu(&m);
  auto o = options();
  // This time auto-hide comes from the options the window is made with, over an application menu.
  o.AutoHideMenu = true;
  auto* w = open(o);
  ASSERT_NE(w->menu()->bar(), nullptr);
  GtkWidget* bar = w->menu()->bar()->widget();
  EXPECT_FALSE(gtk_widget_get_visible(bar)) << "a window made to auto-hide showed its bar";
  focus(w);
  // Alt held through a click in the window, then released: no bar.
  XTestFakeKeyEvent(xserver(), XKeysymToKeycode(xserver(), XK_Alt_L), True, 0);
  XSync(xserver(), False);
  pumpFor(50ms);
  GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(w->view()));
  int x = 0, y = 0;
  // The view's origin on screen, so that the click lands 50 pixels inside it.
  gdk_window_get_origin(view, &x, &y);
  // Screen −1 is XTest's current screen.
  XTestFakeMotionEvent(xserver(), -1, x + 50, y + 50, 0);
  XTestFakeButtonEvent(xserver(), 1, True, 0);
  XTestFakeButtonEvent(xserver(), 1, False, 0);
  // Alt is released after the click. The bar must stay hidden, because a click while Alt is held
  // means Alt was not pressed alone.
  XTestFakeKeyEvent(xserver(), XKeysymToKeycode(xserver(), XK_Alt_L), False, 0);
  XSync(xserver(), False);
  pumpFor(100ms);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  // Alt alone still shows it.
  press({XK_Alt_L});
  EXPECT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(bar) != FALSE; }));
  // The application menu is cleared, so that no bar of it outlives the test.
  backend.SetApplicationMenu(nullptr);
}

// The popup menus of the program on screen: GtkMenus in mapped popup windows.
std::vector<GtkWidget*> popups() {
  // Collects the mapped popup toplevels whose child is a GtkMenu. The list from
  // gtk_window_list_toplevels is freed without unreferencing the windows.
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* top = GTK_WIDGET(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
    if (gtk_window_get_window_type(GTK_WINDOW(top)) == GTK_WINDOW_POPUP && child != nullptr && GTK_IS_MENU(child) &&
        gtk_widget_get_mapped(top)) {
      out.push_back(child);
    }
  }
  g_list_free(all);
  return out;
}

// Hidden items and separators are skipped, so this lists only what the user can choose.
std::vector<std::string> labels(GtkWidget* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
      out.push_back(labelOf(GTK_WIDGET(l->data)));
    }
  }
  g_list_free(children);
  return out;
}

// Counts every child, hidden ones and separators included. An index past the end gives null.
GtkWidget* child(GtkWidget* menu, int i) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* w = GTK_WIDGET(g_list_nth_data(children, static_cast<guint>(i)));
  g_list_free(children);
  return w;
}

TEST_F(Menus, PopupShowsItsItemsAndReportsTheChoiceWithTheWindow) {
  MenuItem hidden = item(12, "Hidden");
  hidden.Visible = false;
  const Menu m{{item(10, "&Inspect"), hidden, item(11, "Copy &Link", "Ctrl+L")}};
  for (bool withPoint : {true, false}) {
    app.menuClicks.clear();
    // The menu is opened once at point (30, 40) in the window and once with no point. menuClicks
    // is cleared for each round.
    backend.PopupMenu(m, window, withPoint ? std::optional<wexa::platform::Point>({30, 40}) : std::nullopt);
    ASSERT_TRUE(pumpUntil([] { return popups().size() == 1; })) << "no popup";
    GtkWidget* menu = popups().front();
    // Hidden item 12 is absent, and the labels carry GTK mnemonics.
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"_Inspect", "Copy _Link"}));
    if (withPoint) {
      int x = 0;
      int y = 0;
      gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
      int vx = 0;
      int vy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->view())), &vx, &vy);
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(window->view()), &a);
      // A view without a GdkWindow of its own shares its parent's, so its allocation offset is
      // added to find its origin.
      if (!gtk_widget_get_has_window(GTK_WIDGET(window->view()))) {
        vx += a.x;
        vy += a.y;
      }
      // At the point (the menu's own padding and shadow aside).
      EXPECT_NEAR(x, vx + 30, 16);
      EXPECT_NEAR(y, vy + 40, 16);
    }
    // As the user's click does: the menu closes, then the item activates.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), child(menu, 2), TRUE);
    // The choice is reported as item 11 right away.
    EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{11}));
    EXPECT_TRUE(pumpUntil([] { return popups().empty(); }));
  }
  // Its trees are gone once closed; only the window's (none) remain.
  EXPECT_TRUE(pumpUntil([&] { return backend.menuTrees().empty(); }));
}

// Windows that cannot show a bar pop it up under their title bar on Alt.
TEST_F(Menus, WindowsWithoutABarPopItUpOnAlt) {
  struct Case {
    const char* name;
    bool frameless;
    const char* titleBarStyle;
    int top;  // where the popup opens in the web view
  };
  // Frameless and hidden-title-bar windows, both unable to show a bar.
  const Case cases[] = {{"frameless", true, "", 0}, {"hidden title bar", false, "hidden", 32}};
  const Menu m{{submenu(1, "&File", {item(2, "Open", "Ctrl+O")}), submenu(3, "&View", {item(4, "Zoom")})}};
  for (const Case& c : cases) {
    auto o = options();
    o.Frameless = c.frameless;
    o.TitleBarStyle = c.titleBarStyle;
    auto* w = open(o);
    // The bar is built but never shown, and takes no height.
    w->SetMenu(&m);
    EXPECT_FALSE(gtk_widget_get_visible(w->menu()->bar()->widget())) << c.name;
    EXPECT_EQ(w->menu()->barHeight(), 0) << c.name;
    focus(w);
    press({XK_Control_L, XK_o});  // its keys work all the same
    // Accelerators work without a visible bar. menuClicks is cleared at the end of each case, so
    // {2} holds for both.
    ASSERT_TRUE(pumpUntil([&] { return app.menuClicks == std::vector<std::int64_t>{2}; })) << c.name;
    press({XK_Alt_L});
    ASSERT_TRUE(pumpUntil([] { return popups().size() == 1; })) << c.name << ": no popup";
    GtkWidget* menu = popups().front();
    // Alt pops up the bar's top items as one menu.
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"_File", "_View"})) << c.name;
    int y = 0;
    int vy = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), nullptr, &y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w->view())), nullptr, &vy);
    EXPECT_NEAR(y, vy + c.top, 16) << c.name;
    // Closing without a choice must report nothing.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    EXPECT_TRUE(pumpUntil([] { return popups().empty(); })) << c.name;
    app.menuClicks.clear();
    // Each case's window is closed before the next opens, so only one popup can appear.
    w->Close();
  }
}

// Menus built after an update (a window opened later, the Alt popup of a
// window without a bar) show the items as updated, not as first sent.
TEST_F(Menus, MenusBuiltLaterShowTheUpdatedItems) {
  MenuItem zoom = item(2, "&Zoom");
  MenuItem wrap = item(3, "Wrap", {}, wexa::platform::MenuItemCheckbox);
  const Menu m{{submenu(1, "&View", {zoom, wrap})}};
  // The updates are sent after the application menu is set, so they change the stored application
  // menu, not the local m.
  backend.SetApplicationMenu(&m);
  zoom.Label = "&Zoom In";
  wrap.Checked = true;
  backend.UpdateMenuItem(zoom);
  backend.UpdateMenuItem(wrap);

  // A window opened after the updates builds its bar from the updated items.
  auto* later = open(options());
  EXPECT_EQ(labelOf(one(later, 2)), "_Zoom In");
  EXPECT_TRUE(checked(one(later, 3)));

  // The popped-up bar of a frameless window: from the application menu,
  // then from a menu of its own updated since it was set.
  auto o = options();
  o.Frameless = true;
  auto* frameless = open(o);
  focus(frameless);
  // Alt opens the popup. Child 0 is View, whose submenu holds Zoom and then Wrap, read as child 1
  // for its check mark.
  const auto popupShows = [&](const char* what, const std::vector<std::string>& want, bool wrapChecked) {
    press({XK_Alt_L});
    ASSERT_TRUE(pumpUntil([] { return popups().size() == 1; })) << what << ": no popup";
    GtkWidget* menu = popups().front();
    GtkWidget* view = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child(menu, 0)));
    ASSERT_NE(view, nullptr) << what;
    EXPECT_EQ(labels(view), want) << what;
    EXPECT_EQ(checked(child(view, 1)), wrapChecked) << what;
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(pumpUntil([] { return popups().empty(); })) << what;
  };
  popupShows("application menu", {"_Zoom In", "Wrap"}, true);
  // m still holds the items as first built, because only the copies zoom and wrap were changed.
  frameless->SetMenu(&m);  // as first sent: Zoom, Wrap not checked
  zoom.Label = "Zoom &Out";
  backend.UpdateMenuItem(zoom);
  // Wrap is sent again so that the own menu's check follows. The popup then shows both updates.
  backend.UpdateMenuItem(wrap);
  popupShows("own menu", {"Zoom _Out", "Wrap"}, true);
  // Opening and dismissing the popups reports nothing.
  EXPECT_TRUE(app.menuClicks.empty());
  backend.SetApplicationMenu(nullptr);
}

TEST_F(Menus, CopyRoleCopiesTheSelectionAndIsNotReported) {
  MenuItem copy = item(2, "Copy", "CmdOrCtrl+C");
  copy.Role = "copy";
  const Menu m{{submenu(1, "Edit", {copy})}};
  window->SetMenu(&m);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Known text is placed first, so that the wait sees the copy replace it.
  gtk_clipboard_set_text(clipboard, "before", -1);
  // The script selects paragraph t and returns the selection, confirming what is to be copied.
  ASSERT_EQ(call(*window,
                 "const r=document.createRange();r.selectNodeContents(document.getElementById('t'));"
                 "getSelection().removeAllRanges();getSelection().addRange(r);return String(getSelection())"),
            "menu copy probe");
  // The copy role runs the web view's Copy command rather than reporting a click.
  gtk_menu_item_activate(GTK_MENU_ITEM(one(window, 2)));
  std::string text;
  EXPECT_TRUE(pumpUntil([&] {
    // Waiting for the text runs a nested main loop. The result is a new string, or null when the
    // clipboard has no text.
    gchar* t = gtk_clipboard_wait_for_text(clipboard);
    text = t != nullptr ? t : "";
    g_free(t);
    return text == "menu copy probe";
  })) << text;
  // Edit roles are performed in the web view and never reported.
  EXPECT_TRUE(app.menuClicks.empty());
}

TEST_F(Menus, ClosedWindowsAndReplacedMenusLeaveNothingBehind) {
  const Menu m{{submenu(1, "File", {item(2, "Close", "Ctrl+W"), item(3, "Later")})}};
  window->SetMenu(&m);
  GtkWidget* kept = one(window, 3);
  // The extra reference keeps the old item alive after its tree is replaced, so that activating it
  // can be tried.
  g_object_ref(kept);
  // Replaced: the old item reports nothing, the new one does.
  const Menu replacement{{submenu(1, "File", {item(3, "Later")})}};
  // Replacing the menu retires the old tree, so its items stop reporting.
  window->SetMenu(&replacement);
  gtk_menu_item_activate(GTK_MENU_ITEM(kept));
  EXPECT_TRUE(app.menuClicks.empty());
  gtk_menu_item_activate(GTK_MENU_ITEM(one(window, 3)));
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{3}));
  // The extra reference is dropped.
  g_object_unref(kept);

  // A popup outliving its window: its choice is not reported.
  backend.PopupMenu(Menu{{item(2, "Close"), item(3, "Later")}}, window, wexa::platform::Point{5, 5});
  ASSERT_TRUE(pumpUntil([] { return popups().size() == 1; }));
  GtkWidget* menu = popups().front();
  // The reference keeps the popup's menu usable after its window closes.
  g_object_ref(menu);
  window->Close();
  // Child 1 is "Later", item 3.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), child(menu, 1), TRUE);
  g_object_unref(menu);
  // Only the click from the replacement bar is listed; the popup's choice adds nothing.
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{3}));
  // Item 3 is no longer in any live tree, so this update must not reach destroyed widgets.
  backend.UpdateMenuItem(item(3, "After"));  // nothing left to update
  EXPECT_TRUE(pumpUntil([&] { return backend.menuTrees().empty(); }));
  // No popup is left mapped after the window closed under it.
  EXPECT_TRUE(popups().empty());
}

// The framework's side: an item activated in the bar reaches its Click with
// the focused window, and a check box's mark follows.
TEST(MenuApp, ActivatedItemsReachTheirClickWithTheWindow) {
  std::mutex mu;
  std::vector<std::pair<std::string, wexa::Window*>> clicks;
  // Each Click records the model label and the window. The test body polls clicks, so every access
  // goes through mu.
  auto probe = std::make_shared<wexa::MenuItem>();
  probe->Label = "&Probe";
  probe->Accelerator = "CmdOrCtrl+P";
  auto check = std::make_shared<wexa::MenuItem>();
  check->Label = "Check";
  check->Type = "checkbox";
  for (auto* i : {probe.get(), check.get()}) {
    i->Click = [&](wexa::MenuItem& item, std::shared_ptr<wexa::Window> w) {
      std::lock_guard lock(mu);
      clicks.emplace_back(item.Label, w.get());
    };
  }
  // Choosing "Replace" replaces the bar it is in, from its own click; the
  // new bar's "Close" closes the window under it.
  auto closer = std::make_shared<wexa::MenuItem>();
  closer->Label = "Close";
  closer->Role = "close";
  auto replace = std::make_shared<wexa::MenuItem>();
  replace->Label = "Replace";
  // This item replaces the very bar it was chosen from, from inside its own Click.
  replace->Click = [&](wexa::MenuItem&, std::shared_ptr<wexa::Window> w) {
    if (w != nullptr) w->SetMenu(wexa::NewMenu({closer}));
  };
  auto top = std::make_shared<wexa::MenuItem>();
  top->Label = "&Tools";
  top->Submenu = {probe, check, replace};
  // The first function builds the window. The second runs the checks against it while the
  // application loop runs.
  wexa::gtk::testing::runWindowed(
      [&] {
        wexa::WindowOptions o;
        o.Title = "menus";
        o.Width = 400;
        o.Height = 300;
        auto w = wexa::NewWindow(o);
        w->SetMenu(wexa::NewMenu({top}));
        return w;
      },
      [&](wexa::Window& w) {
        w.Focus();
        // Polls for up to 3 seconds.
        for (int i = 0; i < 300 && wexa::FocusedWindow().get() != &w; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(wexa::FocusedWindow().get(), &w) << "the window did not get the focus";
        // Widgets are used only through onMain. The item's widget is found in the current bar by
        // its uid.
        auto activate = [&](const wexa::MenuItem& item) {
          wexa::onMain([&] {
            auto* native = static_cast<wexa::gtk::NativeWindow*>(w.nativeWindow());
            auto items = native->menu()->bar()->itemsOf(item.uid());
            ASSERT_EQ(items.size(), 1u);
            gtk_menu_item_activate(GTK_MENU_ITEM(items.front()));
          });
        };
        auto shownChecked = [&] {
          bool on = false;
          wexa::onMain([&] {
            auto* native = static_cast<wexa::gtk::NativeWindow*>(w.nativeWindow());
            // Reads the check widget's mark on the main loop.
            on = checked(native->menu()->bar()->itemsOf(check->uid()).front());
          });
          return on;
        };
        activate(*probe);
        activate(*check);
        auto count = [&] {
          std::lock_guard lock(mu);
          return clicks.size();
        };
        // Waits up to 2 seconds for both clicks.
        for (int i = 0; i < 200 && count() < 2; ++i) std::this_thread::sleep_for(10ms);
        {
          std::lock_guard lock(mu);
          ASSERT_EQ(clicks.size(), 2u);
          // The label is the model's, with '&', and the window is the focused one.
          EXPECT_EQ(clicks[0], std::make_pair(std::string("&Probe"), &w));
          EXPECT_EQ(clicks[1], std::make_pair(std::string("Check"), &w));
        }
        // The model's checked state follows the click.
        EXPECT_TRUE(check->IsChecked());
        EXPECT_TRUE(shownChecked());
        // A second activation unchecks both the model and, after the update task, the widget.
        activate(*check);
        for (int i = 0; i < 200 && count() < 3; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(check->IsChecked());
        // The model's update has reached the widget (a task after the click).
        wexa::onMain([] {});
        EXPECT_FALSE(shownChecked());

        activate(*replace);
        // closer is looked up in the bar that replace installed. Its close role closes the window
        // under that bar.
        activate(*closer);
        // Waits up to 3 seconds for the window to be destroyed.
        for (int i = 0; i < 300 && !w.IsDestroyed(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(w.IsDestroyed());
      });
}

}  // namespace
