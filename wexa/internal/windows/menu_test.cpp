// Tests of the native menus: command identifiers, virtual keys, menus built
// from snapshots (texts, separators, hidden, grayed, checked and radio
// items, key bindings), menu bars attached as the frame allows, command
// routing, accelerators and in-place item updates, on real windows.
#include "wexa/internal/windows/menu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wexa/internal/testing/recording_handlers.hpp"
#include "wexa/internal/windows/webview.hpp"

namespace {

namespace win32 = wexa::windows::win32;
namespace platform = wexa::platform;
namespace accelerator = wexa::accelerator;
using wexa::windows::Backend;
using wexa::windows::window;

// Each entry is typed by the Win32 function it names, so the calls in these tests are checked
// against that function's signature; they serve only to inspect built menus and fake the keyboard
// state.
const win32::Proc<decltype(::GetMenu)> GetMenu{L"user32.dll", "GetMenu"};
const win32::Proc<decltype(::GetMenuItemCount)> GetMenuItemCount{L"user32.dll", "GetMenuItemCount"};
const win32::Proc<decltype(::GetMenuStringW)> GetMenuStringW{L"user32.dll", "GetMenuStringW"};
const win32::Proc<decltype(::GetMenuState)> GetMenuState{L"user32.dll", "GetMenuState"};
const win32::Proc<decltype(::GetMenuItemInfoW)> GetMenuItemInfoW{L"user32.dll", "GetMenuItemInfoW"};
const win32::Proc<decltype(::GetMenuItemID)> GetMenuItemID{L"user32.dll", "GetMenuItemID"};
const win32::Proc<decltype(::GetSubMenu)> GetSubMenu{L"user32.dll", "GetSubMenu"};
const win32::Proc<decltype(::DestroyMenu)> DestroyMenu{L"user32.dll", "DestroyMenu"};
// The keyboard-state pair lets the accelerator test pretend that modifier keys are held, since the
// backend reads the modifiers held now when a key arrives.
const win32::Proc<decltype(::GetKeyboardState)> GetKeyboardState{L"user32.dll", "GetKeyboardState"};
const win32::Proc<decltype(::SetKeyboardState)> SetKeyboardState{L"user32.dll", "SetKeyboardState"};

// Only ID, label, accelerator text and type are set here; tests change Visible, Enabled, Checked,
// Role or Submenu on the returned item afterwards.
platform::MenuItem item(std::int64_t id, std::string label, std::string accel = {},
                        int type = platform::MenuItemNormal) {
  platform::MenuItem i;
  i.ID = id;
  i.Label = std::move(label);
  i.Accelerator = std::move(accel);
  i.Type = type;
  return i;
}

// The text comes back with any accelerator text after a tab; the zeroed buffer makes a separator
// read as "", and texts longer than 255 characters are cut.
std::string textAt(HMENU menu, int position) {
  wchar_t buf[256] = {};
  GetMenuStringW(menu, static_cast<UINT>(position), buf, 256, MF_BYPOSITION);
  return win32::wstr(buf);
}

// Trace: an empty table gives 1; with 2 taken the next call skips to 3; resuming after 0xEFFE
// gives 0xEFFF, the top of the range, and then the search wraps to 1, finds 1 and 2 taken and
// returns 3, which was handed out before but never entered.
TEST(MenuCommands, IdentifiersWrapBelowSystemCommandsAndSkipThoseInUse) {
  wexa::windows::menuTable t;
  EXPECT_EQ(wexa::windows::newCommandId(t), 1);
  t.entries[2] = {};
  EXPECT_EQ(wexa::windows::newCommandId(t), 3);  // 2 is in use
  t.next = 0xEFFE;
  t.entries[1] = {};
  EXPECT_EQ(wexa::windows::newCommandId(t), 0xEFFF);
  EXPECT_EQ(wexa::windows::newCommandId(t), 3);  // wraps, skipping 1 and 2
}

// Letters map only in lower case ("A" has none), "+" and "=" share one key, F-keys stop at F24,
// Num0 to Num9 are the numpad keys (Num5 is 0x65) and a non-ASCII name has no virtual key.
TEST(MenuCommands, VirtualKeys) {
  const struct {
    const char* key;
    std::optional<unsigned> vk;
  } cases[] = {
      {"Enter", 0x0D},
      {"+", 0xBB},
      {"=", 0xBB},
      {"\\", 0xDC},
      {"a", 0x41},
      {"z", 0x5A},
      {"7", 0x37},
      {"F1", 0x70},
      {"F24", 0x87},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"Num5", 0x65},
      {"Num10", std::nullopt},
      {"\xC3\xA9", std::nullopt},
      {"A", std::nullopt},
      {"MediaPlayPause", 0xB3},
  };
  // Streaming the key names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(wexa::windows::virtualKey(c.key), c.vk) << c.key;
}

class NativeMenus : public ::testing::Test {
 protected:
  // An ASSERT here ends the test before any window is opened when the backend cannot start.
  void SetUp() override { ASSERT_TRUE(backend.Init(app, platform::AppOptions{.Name = "WexaMenuTests"})); }
  // Windows are closed and their pending messages dispatched before the fixture and its backend
  // are destroyed.
  void TearDown() override {
    for (auto& w : made) w->Close();
    flush();
  }

  // Width and height are always forced to 400 by 300; a failure throws because an ASSERT cannot be
  // used in a function that returns a reference.
  window& open(platform::WindowOptions o = {}) {
    o.Width = 400;
    o.Height = 300;
    auto r = backend.NewWindow(o, events);
    if (!r) throw std::runtime_error(r.error().message());
    // Holding the shared pointer keeps the window alive until TearDown closes it.
    made.push_back(*r);
    return static_cast<window&>(**r);
  }

  // Drains the thread's queue without waiting; WM_QUIT is dropped instead of dispatched.
  static void flush() {
    MSG msg;
    while (win32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) win32::DispatchMessageW(&msg);
    }
  }

  // Edit, with Reload (Ctrl+R), a separator, a hidden item, a checkbox, two
  // radios, Zoom In (Ctrl++), a broken accelerator and one on a key without
  // a virtual key; then a disabled submenu.
  static platform::Menu sample() {
    platform::Menu edit;
    edit.Items.push_back(item(11, "Reload", "CmdOrCtrl+R"));
    edit.Items.push_back(item(12, "", "", platform::MenuItemSeparator));
    auto hidden = item(13, "Hidden");
    hidden.Visible = false;
    edit.Items.push_back(hidden);
    auto check = item(14, "Grid", "", platform::MenuItemCheckbox);
    check.Checked = true;
    edit.Items.push_back(check);
    auto r1 = item(15, "Iso", "", platform::MenuItemRadio);
    r1.Checked = true;
    edit.Items.push_back(r1);
    edit.Items.push_back(item(16, "Top", "", platform::MenuItemRadio));
    edit.Items.push_back(item(17, "Zoom In", "CmdOrCtrl+Plus"));
    // "Ctrl+Nope+" does not parse, so the item shows no accelerator text and binds no key.
    edit.Items.push_back(item(18, "Broken", "Ctrl+Nope+"));
    // This accelerator parses and is shown, but its key has no virtual key, so it is never bound.
    edit.Items.push_back(item(19, "Accent", "Ctrl+\xC3\xA9"));
    auto copy = item(20, "Copy", "CmdOrCtrl+C");
    // The copy role is still bound and shown, but choosing it is performed in the page, not
    // reported to the application.
    copy.Role = "copy";
    edit.Items.push_back(copy);

    platform::Menu more;
    more.Items.push_back(item(31, "Inside"));

    platform::Menu bar;
    auto e = item(1, "&Edit", "", platform::MenuItemSubmenu);
    e.Submenu = std::make_shared<platform::Menu>(edit);
    bar.Items.push_back(e);
    auto m = item(2, "More", "", platform::MenuItemSubmenu);
    m.Submenu = std::make_shared<platform::Menu>(more);
    // The submenu item itself is grayed in the bar; its contents stay as built.
    m.Enabled = false;
    bar.Items.push_back(m);
    return bar;
  }

  // The command identifier of the item with this uid.
  std::uint16_t idOf(std::int64_t uid) {
    for (const auto& [id, e] : backend.menus.entries) {
      if (e.uid == uid) return id;
    }
    return 0;
  }

  wexa::testing::RecordingApp app;
  wexa::testing::RecordingWindow events;
  Backend backend;
  std::vector<std::shared_ptr<platform::Window>> made;
};

TEST_F(NativeMenus, BarsShowItemsTheirAcceleratorTextAndStates) {
  window& w = open();
  // Without an application menu the bar comes only from the window's own SetMenu.
  backend.SetApplicationMenu(nullptr);
  const platform::Menu menu = sample();
  w.SetMenu(&menu);
  ASSERT_NE(w.hmenu, nullptr);
  EXPECT_EQ(GetMenu(w.hwnd), w.hmenu);

  ASSERT_EQ(GetMenuItemCount(w.hmenu), 2);
  EXPECT_EQ(textAt(w.hmenu, 0), "&Edit");
  EXPECT_NE(GetMenuState(w.hmenu, 1, MF_BYPOSITION) & MF_GRAYED, 0u);  // disabled submenu

  HMENU edit = GetSubMenu(w.hmenu, 0);
  // Ten items with the hidden one left out give nine, so every later position moves up by one.
  ASSERT_EQ(GetMenuItemCount(edit), 9);  // the hidden item is absent
  const char* texts[] = {
      "Reload\tCtrl+R", "", "Grid", "Iso", "Top", "Zoom In\tCtrl++", "Broken", "Accent\tCtrl+\xC3\xA9", "Copy\tCtrl+C"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(textAt(edit, i), texts[i]) << i;
  EXPECT_NE(GetMenuState(edit, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
  EXPECT_NE(GetMenuState(edit, 2, MF_BYPOSITION) & MF_CHECKED, 0u);
  // Positions 3 and 4 are the radios Iso and Top; only Iso was checked.
  for (int i : {3, 4}) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    GetMenuItemInfoW(edit, static_cast<UINT>(i), TRUE, &info);
    EXPECT_NE(info.fType & MFT_RADIOCHECK, 0u) << i;
    EXPECT_EQ((info.fState & MFS_CHECKED) != 0, i == 3) << i;
  }

  // Key bindings: only parsed accelerators whose key has a virtual key.
  const std::map<std::pair<unsigned, std::uint8_t>, std::uint16_t> want{
      {{0x52, accelerator::ModCtrl}, idOf(11)},
      {{0xBB, accelerator::ModCtrl}, idOf(17)},
      {{0x43, accelerator::ModCtrl}, idOf(20)},
  };
  // The comparison also proves that Broken and Accent bound nothing.
  EXPECT_EQ(w.accels, want);
}

TEST_F(NativeMenus, TheBarIsAttachedOnlyWhereTheFrameShowsIt) {
  const platform::Menu menu = sample();
  // The application menu is set before the windows open, so each one gets a bar built from it.
  backend.SetApplicationMenu(&menu);
  window& plain = open();
  platform::WindowOptions f;
  f.Frameless = true;
  window& frameless = open(f);
  platform::WindowOptions a;
  a.AutoHideMenu = true;
  window& autoHide = open(a);

  EXPECT_EQ(GetMenu(plain.hwnd), plain.hmenu);
  // A frameless window still gets a built bar but never attaches it.
  ASSERT_NE(frameless.hmenu, nullptr);
  EXPECT_EQ(GetMenu(frameless.hwnd), nullptr);
  EXPECT_EQ(GetMenu(autoHide.hwnd), nullptr);
  // Turning auto-hide off attaches the bar already built.
  autoHide.SetAutoHideMenu(false);
  EXPECT_EQ(GetMenu(autoHide.hwnd), autoHide.hmenu);

  // Full screen detaches the bar and leaving full screen attaches it again.
  plain.SetFullScreen(true);
  EXPECT_EQ(GetMenu(plain.hwnd), nullptr);
  plain.SetFullScreen(false);
  EXPECT_EQ(GetMenu(plain.hwnd), plain.hmenu);

  // A window's own menu stays when the application menu changes; removing
  // it brings the application menu back.
  platform::Menu own;
  own.Items.push_back(item(50, "Own"));
  plain.SetMenu(&own);
  platform::Menu other;
  other.Items.push_back(item(60, "Other"));
  backend.SetApplicationMenu(&other);
  EXPECT_EQ(textAt(plain.hmenu, 0), "Own");
  EXPECT_EQ(textAt(frameless.hmenu, 0), "Other");
  plain.SetMenu(nullptr);
  EXPECT_EQ(textAt(plain.hmenu, 0), "Other");
  // Entries of replaced bars are gone: three windows, one item each.
  EXPECT_EQ(backend.menus.entries.size(), 3u);
}

TEST_F(NativeMenus, CommandsReachTheApplicationExceptEditRolesAndStaleOnes) {
  window& w = open();
  const platform::Menu menu = sample();
  w.SetMenu(&menu);
  // A high word of 0 in wParam marks the command as coming from a menu.
  win32::SendMessageW(w.hwnd, WM_COMMAND, idOf(11), 0);
  win32::SendMessageW(w.hwnd, WM_COMMAND, idOf(20), 0);                 // copy: done in the page
  win32::SendMessageW(w.hwnd, WM_COMMAND, MAKEWPARAM(idOf(14), 1), 0);  // from an accelerator table: not ours
  win32::SendMessageW(w.hwnd, WM_COMMAND, 0xEEEE, 0);                   // stale
  // Only Reload is reported: copy ran in the page, the accelerator-flagged command was ignored and
  // 0xEEEE has no table entry.
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{11}));
}

TEST_F(NativeMenus, AcceleratorsNeedTheExactModifiers) {
  window& w = open();
  const platform::Menu menu = sample();
  w.SetMenu(&menu);
  // Restoring this state after each press keeps the faked keys from leaking into later tests.
  BYTE saved[256];
  GetKeyboardState(saved);
  auto press = [&](std::initializer_list<int> held, unsigned key) {
    BYTE keys[256] = {};
    for (int k : held) keys[k] = 0x80;
    SetKeyboardState(keys);
    // The result tells whether the key with the modifiers held now matched a binding of the
    // window.
    const bool handled = wexa::windows::runAccelerator(w, key);
    SetKeyboardState(saved);
    return handled;
  };
  EXPECT_TRUE(press({VK_CONTROL}, 0x52));
  // Extra Shift makes the modifier set differ from the binding, so nothing matches.
  EXPECT_FALSE(press({VK_CONTROL, VK_SHIFT}, 0x52));
  EXPECT_FALSE(press({}, 0x52));
  EXPECT_TRUE(press({VK_CONTROL}, 0xBB));  // Ctrl++ is Control with the plus/equals key
  // Each handled press reports the item's uid in order; the failed presses report nothing.
  EXPECT_EQ(app.menuClicks, (std::vector<std::int64_t>{11, 17}));
}

TEST_F(NativeMenus, UpdatesChangeItemsInPlaceAndKeepTheAcceleratorText) {
  window& w = open();
  const platform::Menu menu = sample();
  w.SetMenu(&menu);
  HMENU edit = GetSubMenu(w.hmenu, 0);
  auto reload = item(11, "Refresh", "CmdOrCtrl+R");
  reload.Enabled = false;
  reload.Checked = true;
  // The update is found by uid 11 and changes the built item's label and state without rebuilding
  // the bar.
  backend.UpdateMenuItem(reload);
  EXPECT_EQ(textAt(edit, 0), "Refresh\tCtrl+R");
  EXPECT_NE(GetMenuState(edit, 0, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_NE(GetMenuState(edit, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
  auto top = item(16, "Top", "", platform::MenuItemRadio);
  top.Checked = true;
  // Top keeps its radio type after the update and becomes checked.
  backend.UpdateMenuItem(top);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_STATE;
  GetMenuItemInfoW(edit, 4, TRUE, &info);
  EXPECT_NE(info.fType & MFT_RADIOCHECK, 0u);
  EXPECT_NE(info.fState & MFS_CHECKED, 0u);
}

TEST_F(NativeMenus, UpdatesReachBarsBuiltLater) {
  // The application menu is updated after it was set: a window made
  // afterwards shows the item as updated, and so does a window's own menu
  // installed again when its bar is rebuilt.
  const platform::Menu menu = sample();
  backend.SetApplicationMenu(&menu);
  auto reload = item(11, "Refresh", "CmdOrCtrl+R");
  reload.Enabled = false;
  reload.Checked = true;
  // These updates come before any window exists, so they must reach the snapshot that later bars
  // are built from.
  backend.UpdateMenuItem(reload);
  auto grid = item(14, "Grid", "", platform::MenuItemCheckbox);
  grid.Checked = false;
  backend.UpdateMenuItem(grid);
  window& later = open();
  ASSERT_NE(later.hmenu, nullptr);
  HMENU edit = GetSubMenu(later.hmenu, 0);
  EXPECT_EQ(textAt(edit, 0), "Refresh\tCtrl+R");
  EXPECT_NE(GetMenuState(edit, 0, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_NE(GetMenuState(edit, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
  // Position 2 holds Grid, and it is unchecked as updated.
  EXPECT_EQ(textAt(edit, 2), "Grid");  // after the separator; the hidden item is left out
  EXPECT_EQ(GetMenuState(edit, 2, MF_BYPOSITION) & MF_CHECKED, 0u);

  window& own = open();
  own.SetMenu(&menu);
  // Item 31 sits in the disabled submenu of both the window's own menu and the application menu.
  backend.UpdateMenuItem(item(31, "Outside"));
  ASSERT_NE(own.menu, nullptr);
  // Rebuilding from own.menu shows whether the update reached the stored snapshot and not only the
  // built bar.
  wexa::windows::installMenu(own, own.menu);  // the bar built again from its snapshot
  EXPECT_EQ(textAt(GetSubMenu(own.hmenu, 1), 0), "Outside");
  EXPECT_EQ(textAt(GetSubMenu(open().hmenu, 1), 0), "Outside");  // the application menu too
}

TEST_F(NativeMenus, ClosingAWindowDropsItsEntries) {
  window& w = open();
  const platform::Menu menu = sample();
  w.SetMenu(&menu);
  EXPECT_FALSE(backend.menus.entries.empty());
  // The table entries go only once the destroy messages are dispatched, hence the flush before the
  // check.
  w.Close();
  flush();
  EXPECT_TRUE(backend.menus.entries.empty());
}

}  // namespace
