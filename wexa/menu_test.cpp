// The menu model: role defaults and submenus, identifiers and snapshots,
// item updates, clicks with radio groups and role actions, and what the
// backend receives for application, window and context menus.
#include "wexa/menu.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/platform/menu_update.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/loop.hpp"
#include "wexa/window.hpp"

namespace {

using wexa::App;
using wexa::MenuItem;
using wexa::NewMenu;
using wexa::testing::Harness;
using wexa::testing::MemoryWindow;
using Items = std::vector<std::shared_ptr<MenuItem>>;

// Leaves every field but Role empty, so a snapshot shows exactly what the role fills in.
std::shared_ptr<MenuItem> withRole(std::string role) {
  auto i = std::make_shared<MenuItem>();
  i->Role = std::move(role);
  return i;
}

// An empty type lets prepare infer "normal" or "submenu".
std::shared_ptr<MenuItem> labelled(std::string label, std::string type = "") {
  auto i = std::make_shared<MenuItem>();
  i->Label = std::move(label);
  i->Type = std::move(type);
  return i;
}

// A null snapshot is reported as a failure and replaced by an empty menu, so the test can go on.
wexa::platform::Menu snapshot(const std::shared_ptr<wexa::Menu>& m) {
  const auto s = wexa::detail::menuSnapshot(m.get());
  EXPECT_NE(s, nullptr);
  return s ? *s : wexa::platform::Menu{};
}

// The roles of a snapshot's items, "-" for separators.
std::vector<std::string> roles(const wexa::platform::Menu& m) {
  std::vector<std::string> out;
  for (const auto& i : m.Items) out.push_back(i.Type == wexa::platform::MenuItemSeparator ? "-" : i.Role);
  return out;
}

// Lets what the main loop was handed run, including what that posted.
void settle(Harness& h) {
  // The first barrier waits for everything already queued to run. The second catches closures that
  // those queued in turn.
  h.onMainThread([] {});
  h.onMainThread([] {});
}

// The own fields are what the item sets itself; label, accelerator, type and visible are what the
// snapshot must show.
struct RoleCase {
  std::string role;
  std::string ownLabel;
  std::string ownAccelerator;
  std::string label;
  std::string accelerator;
  int type;
  bool visible;
};

TEST(MenuRoles, FillWhatTheItemLeavesEmpty) {
  Harness h;
  // The about, hide and appMenu labels are built from this name, for example "About " plus
  // "Terravo".
  App.SetName("Terravo");
  const std::vector<RoleCase> cases = {
      {"copy", "", "", "Copy", "CmdOrCtrl+C", wexa::platform::MenuItemNormal, true},
      {"copy", "Duplicate", "", "Duplicate", "CmdOrCtrl+C", wexa::platform::MenuItemNormal, true},
      {"zoomIn", "", "F2", "Zoom In", "F2", wexa::platform::MenuItemNormal, true},
      {"redo", "", "", "Redo", "Ctrl+Y", wexa::platform::MenuItemNormal, true},
      {"pasteAndMatchStyle", "", "", "Paste and Match Style", "Shift+Alt+CmdOrCtrl+V",
       wexa::platform::MenuItemNormal, false},
      {"togglefullscreen", "", "", "Toggle Full Screen", "F11", wexa::platform::MenuItemNormal, true},
      {"toggleDevTools", "", "", "Toggle Developer Tools", "Ctrl+Shift+I", wexa::platform::MenuItemNormal, true},
      {"resetZoom", "", "", "Actual Size", "CmdOrCtrl+0", wexa::platform::MenuItemNormal, true},
      {"zoomOut", "", "", "Zoom Out", "CmdOrCtrl+-", wexa::platform::MenuItemNormal, true},
      {"close", "", "", "Close Window", "CmdOrCtrl+W", wexa::platform::MenuItemNormal, true},
      {"quit", "", "", "Exit", "", wexa::platform::MenuItemNormal, true},
      {"delete", "", "", "Delete", "", wexa::platform::MenuItemNormal, true},
      {"about", "", "", "About Terravo", "", wexa::platform::MenuItemNormal, false},
      {"hide", "", "", "Hide Terravo", "Cmd+H", wexa::platform::MenuItemNormal, false},
      {"hideOthers", "", "", "Hide Others", "Alt+Cmd+H", wexa::platform::MenuItemNormal, false},
      {"help", "", "", "Help", "", wexa::platform::MenuItemNormal, false},
      {"appMenu", "", "", "Terravo", "", wexa::platform::MenuItemSubmenu, false},
      {"editMenu", "", "", "Edit", "", wexa::platform::MenuItemSubmenu, true},
      {"windowMenu", "", "", "Window", "", wexa::platform::MenuItemSubmenu, true},
      // Role names are case-sensitive; unknown ones label the item.
      {"toggleFullScreen", "", "", "toggleFullScreen", "", wexa::platform::MenuItemNormal, true},
      {"custom", "", "", "custom", "", wexa::platform::MenuItemNormal, true},
  };
  for (const auto& c : cases) {
    auto item = withRole(c.role);
    item->Label = c.ownLabel;
    item->Accelerator = c.ownAccelerator;
    // Each case gets a menu of its own, so prepare runs once per case.
    const auto s = snapshot(NewMenu({item}));
    ASSERT_EQ(s.Items.size(), 1u);
    const auto& i = s.Items[0];
    EXPECT_EQ(i.Label, c.label) << c.role;
    EXPECT_EQ(i.Accelerator, c.accelerator) << c.role;
    EXPECT_EQ(i.Type, c.type) << c.role;
    EXPECT_EQ(i.Visible, c.visible) << c.role;
    EXPECT_EQ(i.Role, c.role);
    // prepare writes the defaults into the model itself, not only into the snapshot.
    EXPECT_EQ(item->Hidden, !c.visible) << c.role;
    EXPECT_EQ(item->Label, c.label) << "the model keeps the filled label";
  }
}

TEST(MenuRoles, SubmenusOfTheMenuRoles) {
  Harness h;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"appMenu", {"about", "-", "services", "-", "hide", "hideOthers", "unhide", "-", "quit"}},
      {"fileMenu", {"quit"}},
      {"editMenu", {"undo", "redo", "-", "cut", "copy", "paste", "delete", "-", "selectAll"}},
      {"viewMenu",
       {"reload", "forceReload", "toggleDevTools", "-", "resetZoom", "zoomIn", "zoomOut", "-", "togglefullscreen"}},
      {"windowMenu", {"minimize", "close"}},
      {"copy", {}},
  };
  for (const auto& [role, children] : cases) {
    // The expected lists mirror the role submenu table, with "-" for separators. copy has no
    // submenu, so its snapshot's Submenu is null.
    const auto s = snapshot(NewMenu({withRole(role)}));
    ASSERT_EQ(s.Items.size(), 1u);
    if (children.empty()) {
      EXPECT_EQ(s.Items[0].Submenu, nullptr) << role;
      continue;
    }
    ASSERT_NE(s.Items[0].Submenu, nullptr) << role;
    EXPECT_EQ(roles(*s.Items[0].Submenu), children) << role;
    for (const auto& child : s.Items[0].Submenu->Items) {
      EXPECT_NE(child.ID, 0) << "children are registered too";
      if (child.Type != wexa::platform::MenuItemSeparator) {
        EXPECT_FALSE(child.Label.empty()) << child.Role;
      }
    }
  }
  // Every role submenu is a fresh set of items.
  auto a = withRole("editMenu");
  auto b = withRole("editMenu");
  NewMenu({a, b});
  // editMenu's submenu has 9 entries: 7 roles and 2 separators.
  ASSERT_EQ(a->Submenu.size(), 9u);
  ASSERT_EQ(b->Submenu.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NE(a->Submenu[i], b->Submenu[i]);
  // A submenu of the application's own is kept.
  auto own = withRole("editMenu");
  own->Submenu = {withRole("copy")};
  const auto s = snapshot(NewMenu({own}));
  ASSERT_NE(s.Items[0].Submenu, nullptr);
  EXPECT_EQ(roles(*s.Items[0].Submenu), std::vector<std::string>{"copy"});
  // The role still fills in the label, even though its submenu was replaced.
  EXPECT_EQ(s.Items[0].Label, "Edit");
}

TEST(Menu, TypesAndPlatformCodes) {
  Harness h;
  // The codes follow typeCode, from normal at 0 to radio at 4. "Radio" and "bogus" fall back to
  // normal because matching is exact.
  const std::vector<std::pair<std::string, int>> cases = {
      {"normal", 0}, {"separator", 1}, {"submenu", 2}, {"checkbox", 3}, {"radio", 4}, {"Radio", 0}, {"bogus", 0},
  };
  for (const auto& [type, code] : cases) {
    const auto s = snapshot(NewMenu({labelled("x", type)}));
    EXPECT_EQ(s.Items[0].Type, code) << type;
  }
  auto plain = labelled("plain");
  auto parent = labelled("parent");
  parent->Submenu = {labelled("child")};
  NewMenu({plain, parent});
  // Types left empty are filled in on the model: no children gives "normal", children give
  // "submenu".
  EXPECT_EQ(plain->Type, "normal");
  EXPECT_EQ(parent->Type, "submenu");
}

TEST(Menu, IdentifiersAndSnapshots) {
  Harness h;
  auto a = labelled("A");
  auto b = labelled("B", "checkbox");
  b->Checked = true;
  b->Disabled = true;
  b->ToolTip = "tip";
  b->Submenu = {labelled("B1")};
  EXPECT_EQ(a->uid(), 0) << "inert until added";
  const auto m = NewMenu({a, b});
  ASSERT_NE(a->uid(), 0);
  ASSERT_NE(b->uid(), 0);
  // The registry counter only grows, so a is numbered before b.
  EXPECT_GT(b->uid(), a->uid()) << "numbered in the order of preparation";
  EXPECT_NE(b->Submenu[0]->uid(), 0);

  const auto s = snapshot(m);
  ASSERT_EQ(s.Items.size(), 2u);
  EXPECT_EQ(s.Items[0].ID, a->uid());
  EXPECT_EQ(s.Items[1].ID, b->uid());
  EXPECT_EQ(s.Items[1].Type, wexa::platform::MenuItemCheckbox) << "an explicit type is kept";
  EXPECT_TRUE(s.Items[1].Checked);
  EXPECT_FALSE(s.Items[1].Enabled);
  EXPECT_EQ(s.Items[1].ToolTip, "tip");
  ASSERT_NE(s.Items[1].Submenu, nullptr);
  EXPECT_EQ(s.Items[1].Submenu->Items[0].ID, b->Submenu[0]->uid());
  EXPECT_EQ(s.Items[1].Submenu->Items[0].Label, "B1");
  EXPECT_EQ(s.Items[0].Submenu, nullptr);
  EXPECT_EQ(wexa::detail::menuSnapshot(nullptr), nullptr);

  // Added again, an item keeps its identifier and gets a new submenu built.
  const auto before = b->uid();
  // Re-adding b rebuilds its sub_ from the now two-entry Submenu while keeping its uid. m lists
  // the same item, so its snapshot shows the new submenu too.
  b->Submenu.push_back(labelled("B2"));
  const auto again = snapshot(NewMenu({b}));
  EXPECT_EQ(again.Items[0].ID, before);
  ASSERT_NE(again.Items[0].Submenu, nullptr);
  EXPECT_EQ(again.Items[0].Submenu->Items.size(), 2u);
  EXPECT_EQ(snapshot(m).Items[1].Submenu->Items.size(), 2u) << "the item is shared by both menus";
}

TEST(Menu, InsertClampsAndItemByIDSearchesDepthFirst) {
  Harness h;
  const auto m = NewMenu({labelled("b"), labelled("c")});
  // Starting from [b, c], -5 clamps to 0, giving [a, b, c]. 99 clamps to 3, giving [a, b, c, e]. 3
  // then puts d before e, and Append adds f and g at the end.
  m->Insert(-5, labelled("a"));
  m->Insert(99, labelled("e"));
  m->Insert(3, labelled("d"));
  m->Append({labelled("f"), labelled("g")});
  std::vector<std::string> labels;
  for (const auto& i : m->Items()) labels.push_back(i->Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));

  auto first = labelled("nested");
  first->ID = "dup";
  auto group = labelled("group");
  group->ID = "group";
  group->Submenu = {labelled("x"), first};
  auto later = labelled("later");
  later->ID = "dup";
  const auto tree = NewMenu({labelled("top"), group, later});
  // first sits in group's submenu, which is searched before later, the next sibling of group,
  // although both carry "dup".
  EXPECT_EQ(tree->ItemByID("dup"), first) << "a submenu comes before the next sibling";
  EXPECT_EQ(tree->ItemByID("group"), group);
  EXPECT_EQ(tree->ItemByID("missing"), nullptr);
}

TEST(MenuRoles, ZoomLevels) {
  // Each case is a start value, a direction and the expected level. The 0.001 tolerance decides
  // 1.1005 going in (1.25) and 0.3301 going out (0.25), and the ends clamp at 0.25 and 5.0.
  const std::vector<std::tuple<double, bool, double>> cases = {
      {1.0, true, 1.1},    {1.05, true, 1.1},  {5.0, true, 5.0},   {7.0, true, 5.0},   {0.1, true, 0.25},
      {0.25, true, 0.33},  {1.0, false, 0.9},  {0.25, false, 0.25}, {0.3301, false, 0.25},
      {0.3311, false, 0.33}, {5.0, false, 4.0}, {9.0, false, 5.0},  {1.1005, true, 1.25},
  };
  for (const auto& [from, in, to] : cases) {
    EXPECT_DOUBLE_EQ(wexa::detail::nextZoom(from, in), to) << from << (in ? " in" : " out");
  }
}

TEST(MenuBackend, ApplicationMenuIsClearedWhenNeverSet) {
  Harness h;
  h.start();
  h.waitReady();
  settle(h);
  const auto menus = h.backend().applicationMenus();
  // With no menu ever set, becoming ready still sends one application menu, and it is empty.
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_FALSE(menus[0].has_value());
  EXPECT_EQ(App.Menu(), nullptr);
}

TEST(MenuBackend, ApplicationMenuSentWhenReadyAndOnChanges) {
  Harness h;
  const auto m = NewMenu({withRole("fileMenu"), withRole("editMenu")});
  // The menu is set before start, so it reaches the backend only once the application is ready.
  App.SetMenu(m);
  EXPECT_EQ(App.Menu(), m);
  h.start();
  h.waitReady();
  settle(h);
  auto menus = h.backend().applicationMenus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_TRUE(menus[0].has_value());
  EXPECT_EQ(roles(*menus[0]), (std::vector<std::string>{"fileMenu", "editMenu"}));

  m->Append(withRole("viewMenu"));
  m->Insert(0, withRole("appMenu"));
  settle(h);
  menus = h.backend().applicationMenus();
  // Append and Insert each call refreshMenus, so two more full menus arrive, the last holding all
  // four roles.
  ASSERT_EQ(menus.size(), 3u) << "one refresh per change";
  ASSERT_TRUE(menus[2].has_value());
  EXPECT_EQ(roles(*menus[2]), (std::vector<std::string>{"appMenu", "fileMenu", "editMenu", "viewMenu"}));

  App.SetMenu(nullptr);
  settle(h);
  menus = h.backend().applicationMenus();
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_FALSE(menus[3].has_value());
  // Whole-menu refreshes never go through UpdateMenuItem; only the item setters do.
  EXPECT_TRUE(h.backend().menuUpdates().empty()) << "menus are sent whole, not item by item";
}

TEST(MenuBackend, WindowMenuAndAutoHide) {
  Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({});
  MemoryWindow* mw = h.backend().windows().back();
  const auto m = NewMenu({withRole("windowMenu")});
  w->SetMenu(m);
  auto menus = mw->menus();
  ASSERT_EQ(menus.size(), 1u) << "SetMenu waits for the main thread";
  ASSERT_TRUE(menus[0].has_value());
  EXPECT_EQ(roles(*menus[0]), std::vector<std::string>{"windowMenu"});

  m->Append(withRole("help"));
  settle(h);
  menus = mw->menus();
  ASSERT_EQ(menus.size(), 2u) << "a change to its menu reaches the window";
  EXPECT_EQ(roles(*menus[1]), (std::vector<std::string>{"windowMenu", "help"}));
  // help is a hidden role, so the refreshed menu marks it invisible.
  EXPECT_FALSE(menus[1]->Items[1].Visible);

  w->SetMenu(nullptr);
  menus = mw->menus();
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_FALSE(menus[2].has_value());
  const auto other = NewMenu({});
  other->Append(labelled("y"));
  settle(h);
  EXPECT_EQ(mw->menus().size(), 3u) << "a window without its own menu is left alone";

  w->SetAutoHideMenuBar(true);
  const auto calls = mw->calls();
  // SetAutoHideMenuBar shows up as the window's last native call.
  EXPECT_EQ(calls.back(), "SetAutoHideMenu(true)");
}

TEST(MenuBackend, SettersSendItemUpdatesOnlyOnceAdded) {
  Harness h;
  h.start();
  h.waitReady();
  auto item = labelled("Open");
  // Before the item is in a menu its uid is 0, so the setters change its fields but send nothing.
  item->SetLabel("Open…");
  item->SetEnabled(false);
  settle(h);
  EXPECT_EQ(item->Label, "Open…");
  EXPECT_FALSE(item->IsEnabled());
  EXPECT_TRUE(h.backend().menuUpdates().empty()) << "an item outside any menu sends nothing";

  const auto m = NewMenu({item});
  item->SetLabel("Open File");
  item->SetEnabled(true);
  item->SetVisible(false);
  item->SetAccelerator("CmdOrCtrl+O");
  item->SetChecked(true);
  settle(h);
  const auto updates = h.backend().menuUpdates();
  // There is one update per setter call, in call order, each carrying the item's whole state at
  // that moment. So updates[0] still has Enabled false from before the item was added.
  ASSERT_EQ(updates.size(), 5u);
  for (const auto& u : updates) EXPECT_EQ(u.ID, item->uid());
  EXPECT_EQ(updates[0].Label, "Open File");
  EXPECT_FALSE(updates[0].Enabled);
  EXPECT_TRUE(updates[1].Enabled);
  EXPECT_FALSE(updates[2].Visible);
  EXPECT_EQ(updates[3].Accelerator, "CmdOrCtrl+O");
  EXPECT_TRUE(updates[4].Checked);
  EXPECT_FALSE(item->IsVisible());
  EXPECT_TRUE(item->IsChecked());
}

// What a backend shows of a menu snapshot, item by item, depth first.
std::vector<std::string> shownState(const wexa::platform::Menu& m) {
  std::vector<std::string> out;
  for (const auto& i : m.Items) {
    out.push_back(std::to_string(i.ID) + " " + i.Label + " [" + i.Accelerator + "] " + i.ToolTip +
                  (i.Enabled ? " enabled" : "") + (i.Visible ? " visible" : "") + (i.Checked ? " checked" : ""));
    if (i.Submenu) {
      for (auto& sub : shownState(*i.Submenu)) out.push_back("  " + sub);
    }
  }
  return out;
}

TEST(MenuBackend, ItemUpdatesBringAKeptSnapshotUpToDate) {
  Harness h;
  h.start();
  h.waitReady();
  auto open = labelled("Open");
  auto grid = labelled("Grid", "checkbox");
  auto small = labelled("Small", "radio");
  auto large = labelled("Large", "radio");
  small->Checked = true;
  auto view = labelled("View");
  view->Submenu = {grid, small, large};
  const auto m = NewMenu({open, view});
  // What a backend keeps when the menu is set, then only the updates.
  auto kept = snapshot(m);
  // kept stands for the backend's copy of the menu as it was set. Applying the updates that
  // follow, in order, must bring it to the model's current state.
  open->SetLabel("Open…");
  open->SetAccelerator("CmdOrCtrl+O");
  open->SetEnabled(false);
  grid->SetChecked(true);
  large->SetChecked(true);  // clears Small: two updates
  view->SetVisible(false);
  settle(h);
  // Expected updates: three for open, one for grid, two for the radio group of small and large,
  // and one for view.
  for (const auto& u : h.backend().menuUpdates()) {
    EXPECT_TRUE(wexa::platform::applyItemUpdate(kept, u)) << "item " << u.ID;
  }
  EXPECT_EQ(shownState(kept), shownState(snapshot(m)));
  wexa::platform::MenuItem stranger;
  stranger.ID = 1'000'000;
  // applyItemUpdate returns false for an ID that appears nowhere in the kept menu.
  EXPECT_FALSE(wexa::platform::applyItemUpdate(kept, stranger));
}

// The backend reports a click on the item with this identifier.
void clickOnMain(Harness& h, std::int64_t uid) {
  // Calls the handler on the main thread as a backend would, then settles so the updates the click
  // posted get to run.
  h.onMainThread([&] { h.backend().handler()->MenuItemClicked(uid); });
  settle(h);
}

TEST(MenuClicks, RadioGroupIsTheRunOfRadioSiblings) {
  Harness h;
  auto a = labelled("A", "radio");
  auto b = labelled("B", "radio");
  auto c = labelled("C", "radio");
  auto n = labelled("N");
  auto d = labelled("D", "radio");
  a->Checked = true;
  d->Checked = true;
  int clicks = 0;
  b->Click = [&](MenuItem& item, std::shared_ptr<wexa::Window> window) {
    ++clicks;
    EXPECT_EQ(&item, b.get());
    EXPECT_TRUE(item.Checked) << "the check mark is updated before the callback";
    EXPECT_EQ(window, nullptr) << "no window is focused";
  };
  // n breaks the run of radio siblings, so a, b and c form one group and d forms another.
  App.SetMenu(NewMenu({a, b, c, n, d}));
  h.start();
  h.waitReady();
  settle(h);
  clickOnMain(h, b->uid());
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(a->IsChecked());
  EXPECT_TRUE(b->IsChecked());
  EXPECT_FALSE(c->IsChecked());
  EXPECT_TRUE(d->IsChecked()) << "another run is another group";
  const auto updates = h.backend().menuUpdates();
  // Snapshots come item first, then the rest of the group in list order: b, then a, then c.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].ID, b->uid());
  EXPECT_TRUE(updates[0].Checked);
  EXPECT_EQ(updates[1].ID, a->uid());
  EXPECT_FALSE(updates[1].Checked);
  EXPECT_EQ(updates[2].ID, c->uid());

  // Checking from the application does the same; unchecking touches one item.
  c->SetChecked(true);
  c->SetChecked(false);
  settle(h);
  EXPECT_FALSE(b->IsChecked());
  // Three updates come from the click, three from checking c and three from unchecking it, since
  // update sends the whole group for any radio change.
  EXPECT_EQ(h.backend().menuUpdates().size(), 9u) << "each change sends the whole group";
}

TEST(MenuClicks, CheckboxTogglesAndClickGetsTheFocusedWindow) {
  Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({});
  MemoryWindow* mw = h.backend().windows().back();
  // Reporting focus makes w the focused window, which the click passes to Click.
  h.onMainThread([&] { mw->handler().Focused(); });
  auto box = labelled("Grid", "checkbox");
  std::vector<std::pair<bool, wexa::Window*>> seen;
  box->Click = [&](MenuItem& item, std::shared_ptr<wexa::Window> window) {
    seen.emplace_back(item.Checked, window.get());
  };
  App.SetMenu(NewMenu({labelled("File"), box}));
  settle(h);
  clickOnMain(h, box->uid());
  clickOnMain(h, box->uid());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(true, w.get()));
  // The first click checks the box and the second clears it, and Click sees the new state each
  // time.
  EXPECT_EQ(seen[1], std::make_pair(false, w.get()));
  EXPECT_FALSE(box->IsChecked());
  const auto updates = h.backend().menuUpdates();
  ASSERT_EQ(updates.size(), 2u) << "one update per click";
  EXPECT_TRUE(updates[0].Checked);
  EXPECT_FALSE(updates[1].Checked);
}

TEST(MenuClicks, UnknownAndReclaimedItemsAreIgnored) {
  Harness h;
  h.start();
  h.waitReady();
  auto counter = std::make_shared<int>(0);
  std::int64_t uid = 0;
  std::weak_ptr<MenuItem> gone;
  {
    auto box = labelled("Temp", "checkbox");
    // The callback holds counter by value, so the count outlives the item.
    box->Click = [counter](MenuItem&, std::shared_ptr<wexa::Window>) { ++*counter; };
    const auto m = NewMenu({box});
    uid = box->uid();
    // When the block ends, the item and its menu are destroyed, so the registry's weak entry for
    // uid expires.
    gone = box;
  }
  ASSERT_TRUE(gone.expired());
  clickOnMain(h, uid);
  // Also tried: uid 0, which the counter never hands out, and a uid far past the counter. None of
  // them reaches a callback or sends an update.
  clickOnMain(h, 0);
  clickOnMain(h, uid + 1000000);
  EXPECT_EQ(*counter, 0);
  EXPECT_TRUE(h.backend().menuUpdates().empty());
}

struct ActionCase {
  std::string role;
  std::vector<std::string> calls;  // recorded on the native window
  std::string script;              // evaluated in the page; empty: none
};

TEST(MenuClicks, RoleActionsOnTheFocusedWindow) {
  Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({});
  MemoryWindow* mw = h.backend().windows().back();
  auto other = wexa::NewWindow({});  // keeps the application open when w closes
  h.onMainThread([&] { mw->handler().Focused(); });
  // Cases run in order on one window, and their effects carry over. zoom maximizes and then
  // unmaximizes. zoomIn goes from 1 to 1.1 to 1.25, zoomOut steps back to 1.1, and resetZoom sets
  // 1. about, editMenu and an empty role do nothing.
  const std::vector<ActionCase> cases = {
      {"copy", {}, R"(document.execCommand("copy"))"},
      {"cut", {}, R"(document.execCommand("cut"))"},
      {"pasteAndMatchStyle", {}, R"(document.execCommand("paste"))"},
      {"selectAll", {}, R"(document.execCommand("selectAll"))"},
      {"reload", {"Reload(false)"}, ""},
      {"forceReload", {"Reload(true)"}, ""},
      {"minimize", {"Minimize"}, ""},
      {"zoom", {"Maximize"}, ""},
      {"zoom", {"Unmaximize"}, ""},
      {"togglefullscreen", {"SetFullScreen(true)"}, ""},
      {"togglefullscreen", {"SetFullScreen(false)"}, ""},
      {"toggleDevTools", {"OpenDevTools"}, ""},
      {"toggleDevTools", {"CloseDevTools"}, ""},
      {"zoomIn", {"SetZoom(1.1)"}, ""},
      {"zoomIn", {"SetZoom(1.25)"}, ""},
      {"zoomOut", {"SetZoom(1.1)"}, ""},
      {"resetZoom", {"SetZoom(1)"}, ""},
      {"about", {}, ""},
      {"editMenu", {}, ""},
      {"", {}, ""},
  };
  std::vector<std::shared_ptr<MenuItem>> items;
  for (const auto& c : cases) {
    items.push_back(withRole(c.role));
  }
  const auto m = NewMenu(items);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto callsBefore = mw->calls().size();
    // The counts taken before each click let the test compare only what that click added.
    const auto evalBefore = mw->evaluated().size();
    clickOnMain(h, items[i]->uid());
    const auto calls = mw->calls();
    std::vector<std::string> added(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end());
    EXPECT_EQ(added, c.calls) << c.role << " (case " << i << ")";
    const auto evaluated = mw->evaluated();
    std::vector<std::string> scripts(evaluated.begin() + static_cast<std::ptrdiff_t>(evalBefore), evaluated.end());
    // Only execCommand scripts are compared; other evaluations on the window are ignored.
    std::erase_if(scripts, [](const std::string& s) { return !s.starts_with("document.execCommand"); });
    EXPECT_EQ(scripts, c.script.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.script})
        << c.role;
  }

  // Without a focused window the window roles do nothing.
  h.onMainThread([&] { mw->handler().Blurred(); });
  const auto before = mw->calls().size();
  // Index 6 of cases is minimize. With no focused window, performRole returns before touching the
  // window.
  clickOnMain(h, items[6]->uid());  // minimize
  EXPECT_EQ(mw->calls().size(), before);

  // close asks the close listeners like the window's own Close.
  h.onMainThread([&] { mw->handler().Focused(); });
  int asked = 0;
  w->OnClose([&](wexa::CloseEvent&) { ++asked; });
  auto close = withRole("close");
  auto quit = withRole("quit");
  const auto tail = NewMenu({close, quit});
  clickOnMain(h, close->uid());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(mw->closed());
  EXPECT_FALSE(h.finished());

  // quit needs no focused window.
  clickOnMain(h, quit->uid());
  // quit calls App.Quit without needing any window, and the harness then finishes.
  EXPECT_TRUE(h.waitFinished());
}

TEST(MenuPopup, ContextMenusReachTheBackend) {
  Harness h;
  h.start();
  h.waitReady();
  auto w = wexa::NewWindow({});
  MemoryWindow* mw = h.backend().windows().back();
  const auto m = NewMenu({withRole("copy"), withRole("paste")});
  // Three forms are used: no window with a point, a window at the cursor, and a window with a
  // point.
  m->PopupAt(nullptr, 10, 20);
  m->Popup(w);
  m->PopupAt(w, 30, 40);
  const auto popups = h.backend().popups();
  ASSERT_EQ(popups.size(), 3u) << "popups wait for the main thread";
  EXPECT_EQ(popups[0].window, nullptr);
  ASSERT_TRUE(popups[0].at.has_value());
  EXPECT_EQ(popups[0].at->X, 10);
  EXPECT_EQ(popups[0].at->Y, 20);
  EXPECT_EQ(popups[1].window, mw);
  EXPECT_FALSE(popups[1].at.has_value());
  EXPECT_EQ(popups[2].window, mw);
  ASSERT_TRUE(popups[2].at.has_value());
  EXPECT_EQ(popups[2].at->X, 30);
  EXPECT_EQ(roles(popups[2].menu), (std::vector<std::string>{"copy", "paste"}));
  // The popup carries the same uids as the model's items, so a click in it resolves through the
  // registry.
  EXPECT_EQ(popups[2].menu.Items[0].ID, m->Items()[0]->uid());
}

using MenuPopupDeathTest = ::testing::Test;

TEST_F(MenuPopupDeathTest, PopupBeforeRunOnTheMainThreadStops) {
  // The threadsafe style re-runs the test binary for each death statement, so each Harness is
  // built afresh in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected message is a regular expression, hence the escaped parentheses. The Harness is
  // never started, so the application is not initialized when the main thread pops up the menu.
  EXPECT_DEATH(
      {
        Harness h;
        const auto m = NewMenu({withRole("copy")});
        h.onMainThread([&] { m->PopupAt(nullptr, 1, 2); });
      },
      "wexa: Menu.PopupAt called before App.Run; call it once the application is ready \\(App.WhenReady\\)");
  EXPECT_DEATH(
      {
        Harness h;
        const auto m = NewMenu({withRole("copy")});
        h.onMainThread([&] { m->Popup(nullptr); });
      },
      "wexa: Menu.Popup called before App.Run");
}

}  // namespace
