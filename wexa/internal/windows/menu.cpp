// Native menus: building Win32 menus from snapshots, menu bars and their
// attachment, context menus, in-place item updates, command routing, edit
// roles in the page and accelerators (see menu.hpp).
#include "wexa/internal/windows/menu.hpp"

#include <array>
#include <vector>

#include "wexa/internal/platform/menu_update.hpp"
#include "wexa/internal/windows/webview.hpp"
#include "wexa/json.hpp"

namespace wexa::windows {

namespace {

// Each user32 function is looked up by name in the system library rather than linked directly; the
// calls below go through these objects.
const win32::Proc<decltype(::CreateMenu)> CreateMenu{L"user32.dll", "CreateMenu"};
const win32::Proc<decltype(::CreatePopupMenu)> CreatePopupMenu{L"user32.dll", "CreatePopupMenu"};
const win32::Proc<decltype(::AppendMenuW)> AppendMenuW{L"user32.dll", "AppendMenuW"};
const win32::Proc<decltype(::SetMenuItemInfoW)> SetMenuItemInfoW{L"user32.dll", "SetMenuItemInfoW"};
const win32::Proc<decltype(::SetMenu)> SetMenu{L"user32.dll", "SetMenu"};
const win32::Proc<decltype(::DrawMenuBar)> DrawMenuBar{L"user32.dll", "DrawMenuBar"};
const win32::Proc<decltype(::GetMenuItemCount)> GetMenuItemCount{L"user32.dll", "GetMenuItemCount"};
const win32::Proc<decltype(::GetMenuStringW)> GetMenuStringW{L"user32.dll", "GetMenuStringW"};
const win32::Proc<decltype(::GetMenuState)> GetMenuState{L"user32.dll", "GetMenuState"};
const win32::Proc<decltype(::GetSubMenu)> GetSubMenu{L"user32.dll", "GetSubMenu"};
const win32::Proc<decltype(::GetMenuItemID)> GetMenuItemID{L"user32.dll", "GetMenuItemID"};
const win32::Proc<decltype(::RemoveMenu)> RemoveMenu{L"user32.dll", "RemoveMenu"};
const win32::Proc<decltype(::TrackPopupMenuEx)> TrackPopupMenuEx{L"user32.dll", "TrackPopupMenuEx"};
const win32::Proc<decltype(::GetCursorPos)> GetCursorPos{L"user32.dll", "GetCursorPos"};
const win32::Proc<decltype(::GetKeyState)> GetKeyState{L"user32.dll", "GetKeyState"};

// Canonical key names to virtual keys.
struct keyCode {
  // The canonical name compared exactly, case included, against the key of a parsed accelerator.
  std::string_view key;
  unsigned vk;
};
// Named keys and punctuation map to Win32 virtual-key codes; "=" and "+" share one code. Letters,
// digits, F1 to F24 and Num0 to Num9 are computed in virtualKey instead of listed here.
constexpr std::array<keyCode, 43> keyTable{{
    {"Enter", 0x0D},
    {"Tab", 0x09},
    {"Space", 0x20},
    {"Backspace", 0x08},
    {"Delete", 0x2E},
    {"Insert", 0x2D},
    {"Escape", 0x1B},
    {"Up", 0x26},
    {"Down", 0x28},
    {"Left", 0x25},
    {"Right", 0x27},
    {"Home", 0x24},
    {"End", 0x23},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"VolumeUp", 0xAF},
    {"VolumeDown", 0xAE},
    {"VolumeMute", 0xAD},
    {"MediaNextTrack", 0xB0},
    {"MediaPreviousTrack", 0xB1},
    {"MediaStop", 0xB2},
    {"MediaPlayPause", 0xB3},
    {"PrintScreen", 0x2C},
    {"NumDec", 0x6E},
    {"NumAdd", 0x6B},
    {"NumSub", 0x6D},
    {"NumMult", 0x6A},
    {"NumDiv", 0x6F},
    {"CapsLock", 0x14},
    {"NumLock", 0x90},
    {"ScrollLock", 0x91},
    {",", 0xBC},
    {"-", 0xBD},
    {".", 0xBE},
    {"=", 0xBB},
    {"+", 0xBB},
    {";", 0xBA},
    {"/", 0xBF},
    {"`", 0xC0},
    {"[", 0xDB},
    {"\\", 0xDC},
    {"]", 0xDD},
    {"'", 0xDE},
}};

// The high bit of GetKeyState's result is set while the key is held.
bool down(int vk) { return (static_cast<unsigned short>(GetKeyState(vk)) & 0x8000) != 0; }

// Gives a menu item its text, state and check-mark style.
void setItemInfo(HMENU menu, UINT id, const std::wstring& text, bool enabled, bool checked, bool radio) {
  // Zero-initialised so that every field outside fMask is ignored.
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  // The type, string and state are replaced together, so an update also clears any flag not set
  // here, such as a former check mark.
  info.fMask = MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
  info.fType = radio ? MFT_RADIOCHECK : 0;
  info.fState = (checked ? MFS_CHECKED : 0) | (enabled ? 0 : MFS_DISABLED);
  info.dwTypeData = const_cast<wchar_t*>(text.c_str());
  // FALSE makes `id` a command identifier, not a position.
  SetMenuItemInfoW(menu, id, FALSE, &info);
}

// Shows a popup at a screen point, owned by `owner`; the chosen command or 0.
std::uint16_t trackPopup(HMENU menu, HWND owner, POINT at) {
  // Making the owner foreground before tracking and posting WM_NULL after it lets the popup close
  // when the user clicks outside it.
  win32::SetForegroundWindow(owner);
  // TPM_RETURNCMD returns the chosen identifier instead of posting WM_COMMAND, and 0 when the menu
  // is dismissed, which is why command identifiers never use 0.
  const BOOL chosen = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr);
  win32::PostMessageW(owner, WM_NULL, 0, 0);
  return static_cast<std::uint16_t>(chosen);
}

// Device-independent pixels to device pixels, rounded.
int scaled(int v, unsigned dpi) { return (v * static_cast<int>(dpi) + 48) / 96; }

// Performs an edit role in the window's page; false when the role is not one.
bool editRole(window& w, const std::string& role) {
  // Roles other than paste run document.execCommand with the command of the same name.
  static const std::map<std::string, std::string, std::less<>> commands{
      {"undo", "undo"}, {"redo", "redo"},     {"cut", "cut"},
      {"copy", "copy"}, {"delete", "delete"}, {"selectAll", "selectAll"}};
  std::string method;
  std::string params;
  // Both paste roles insert the clipboard's plain text through the DevTools Input.insertText
  // method.
  if (role == "paste" || role == "pasteAndMatchStyle") {
    method = "Input.insertText";
    params = JSON{{"text", w.b.Clipboard().ReadText()}}.dump();
  } else if (auto it = commands.find(role); it != commands.end()) {
    method = "Runtime.evaluate";
    // The command is JSON-quoted, so "copy" gives document.execCommand("copy"); userGesture lets
    // the page treat the command as user-initiated.
    params =
        JSON{{"expression", "document.execCommand(" + JSON(it->second).dump() + ")"}, {"userGesture", true}}.dump();
  } else {
    return false;
  }
  // Runs once the page is ready; method and params are captured by value because these locals are
  // gone by then. True is returned even while the command is still deferred.
  w.whenReady([&w, method, params] { devtools(w, method, params, nullptr); });
  return true;
}

// Shows the bar as a popup under the page-drawn title bar, for windows that
// cannot show it; `key` is the character typed with Alt, or 0.
void popupMenuBar(window& w, WPARAM key) {
  // The popup is a temporary menu that lists the bar's top-level entries and reuses the bar's own
  // submenu handles.
  const int count = GetMenuItemCount(w.hmenu);
  if (count <= 0) return;
  HMENU popup = CreatePopupMenu();
  for (int i = 0; i < count; ++i) {
    // Labels longer than 255 characters are cut off.
    wchar_t text[256] = {};
    GetMenuStringW(w.hmenu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    const UINT grayed = GetMenuState(w.hmenu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED;
    if (HMENU sub = GetSubMenu(w.hmenu, i); sub != nullptr) {
      AppendMenuW(popup, MF_POPUP | grayed, reinterpret_cast<UINT_PTR>(sub), text);
    } else {
      AppendMenuW(popup, MF_STRING | grayed, GetMenuItemID(w.hmenu, i), text);
    }
  }
  const unsigned dpi = win32::dpiOf(w.hwnd);
  // The left edge of the client area, just below the page-drawn title bar, whose height is given
  // in device-independent pixels.
  POINT at{0, scaled(w.TitleBar().Height, dpi)};
  win32::ClientToScreen(w.hwnd, &at);
  // The typed character is posted so that the popup's menu loop receives it. menuKey records the
  // popup and key so that WM_MENUCHAR closes the popup when that character matches no item.
  if (key != 0) {
    w.menuKey = {popup, key};
    win32::PostMessageW(w.hwnd, WM_CHAR, key, 0);
  }
  // Keeps the window object alive through the modal loop, during which the window may be closed.
  auto keep = w.shared_from_this();
  const std::uint16_t chosen = trackPopup(popup, w.hwnd, at);
  w.menuKey = {};
  // The bar's submenus stay with the bar.
  for (int i = GetMenuItemCount(popup) - 1; i >= 0; --i) RemoveMenu(popup, static_cast<UINT>(i), MF_BYPOSITION);
  win32::DestroyMenu(popup);
  // Dispatched only after menuKey is cleared and the popup is gone, and only while the window is
  // still open.
  if (chosen != 0 && !w.closed) menuCommand(w.b, chosen, &w);
}

// Shows an auto-hidden bar while the menu loop that Alt started runs.
LRESULT revealMenu(window& w, WPARAM wParam, LPARAM lParam) {
  // Setting revealed makes menuBarShown true, so attachMenu shows the bar. DefWindowProcW then
  // runs the keyboard menu loop and returns when it ends, after which the bar is hidden again.
  auto keep = w.shared_from_this();
  w.revealed = true;
  attachMenu(w);
  const LRESULT r = win32::DefWindowProcW(w.hwnd, WM_SYSCOMMAND, wParam, lParam);
  w.revealed = false;
  if (!w.closed) attachMenu(w);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- building

std::uint16_t newCommandId(menuTable& t) {
  // Identifiers cycle through 1 to 0xEFFF and skip any still in the table. 0 means no choice, and
  // 0xF000 and above is the system command range. Example: with next at 0xEFFF, the next call
  // wraps to 1, or to 2 if 1 is in use.
  do {
    ++t.next;
    if (t.next == 0 || t.next >= 0xF000) t.next = 1;
  } while (t.entries.contains(t.next));
  return t.next;
}

std::optional<unsigned> virtualKey(std::string_view key) {
  for (const keyCode& k : keyTable) {
    if (k.key == key) return k.vk;
  }
  // Only lower-case letters are accepted; their virtual keys are the upper-case character codes.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return static_cast<unsigned>(key[0] - 'a' + 'A');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return static_cast<unsigned>(key[0]);
  if (key.size() >= 2 && key[0] == 'F') {
    unsigned n = 0;
    for (char c : key.substr(1)) {
      // The bound on n stops long digit runs early: "F999" fails at its third digit. "F12" gives
      // 0x6F + 12 = 0x7B, and "F0" fails.
      if (c < '0' || c > '9' || n > 24) return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n >= 1 && n <= 24) return 0x6F + n;
    return std::nullopt;
  }
  if (key.size() == 4 && key.starts_with("Num") && key[3] >= '0' && key[3] <= '9') {
    // Num0 to Num9 map onto the consecutive keypad codes from 0x60.
    return 0x60 + static_cast<unsigned>(key[3] - '0');
  }
  return std::nullopt;
}

accelerator::Modifiers currentModifiers() {
  // Either Windows key counts as Super.
  accelerator::Modifiers m = 0;
  if (down(VK_CONTROL)) m |= accelerator::ModCtrl;
  if (down(VK_MENU)) m |= accelerator::ModAlt;
  if (down(VK_SHIFT)) m |= accelerator::ModShift;
  if (down(VK_LWIN) || down(VK_RWIN)) m |= accelerator::ModSuper;
  return m;
}

HMENU buildMenu(Backend& b, const platform::Menu& menu, bool bar, std::int64_t owner, accelMap* accels) {
  // Recurses for submenus. Every command item gets a fresh identifier and a table entry tagged
  // with `owner`, so that dropEntries can remove the whole menu's entries at once.
  HMENU h = bar ? CreateMenu() : CreatePopupMenu();
  for (const platform::MenuItem& item : menu.Items) {
    // Hidden items are left out entirely.
    if (!item.Visible) continue;
    const UINT grayed = item.Enabled ? 0 : MF_GRAYED;
    if (item.Type == platform::MenuItemSeparator) {
      AppendMenuW(h, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // A submenu with no items falls through and becomes an ordinary command item.
    if (item.Submenu != nullptr && !item.Submenu->Items.empty()) {
      HMENU sub = buildMenu(b, *item.Submenu, false, owner, accels);
      AppendMenuW(h, MF_POPUP | grayed, reinterpret_cast<UINT_PTR>(sub), win32::u16(item.Label).c_str());
      continue;
    }
    const std::uint16_t id = newCommandId(b.menus);
    // The menu handle is stored so that UpdateMenuItem can change the item in place later.
    menuEntry entry{item.ID, item.Role, owner, h, item.Type == platform::MenuItemRadio, {}};
    std::string text = item.Label;
    if (!item.Accelerator.empty()) {
      if (auto a = accelerator::Parse(item.Accelerator, "windows")) {
        entry.accel = accelerator::Text(*a);
        // Text after a tab is drawn right-aligned as the shortcut column. Only a key that
        // virtualKey knows, in a menu that collects accelerators, also gets a keyboard binding;
        // context menus pass null here.
        text += "\t" + entry.accel;
        if (auto vk = virtualKey(a->Key); vk && accels != nullptr) (*accels)[{*vk, a->Modifiers}] = id;
      }
    }
    b.menus.entries[id] = entry;
    const std::wstring label = win32::u16(text);
    AppendMenuW(h, (item.Checked ? MF_CHECKED : 0) | grayed, id, label.c_str());
    // AppendMenuW cannot set the radio check style, so radio items are restyled afterwards.
    if (entry.radio) setItemInfo(h, id, label, item.Enabled, item.Checked, true);
  }
  return h;
}

void dropEntries(menuTable& t, std::int64_t owner) {
  std::erase_if(t.entries, [owner](const auto& e) { return e.second.owner == owner; });
}

// ---------------------------------------------------------------- menu bars

void installMenu(window& w, std::shared_ptr<platform::Menu> menu) {
  HMENU old = w.hmenu;
  // The old entries are dropped first, and the old HMENU is destroyed only after the new one is
  // attached, so the window never points at a destroyed menu.
  if (w.menuOwner != 0) dropEntries(w.b.menus, w.menuOwner);
  w.menu = std::move(menu);
  w.hmenu = nullptr;
  w.menuOwner = 0;
  w.accels.clear();
  if (w.menu != nullptr && !w.menu->Items.empty()) {
    // Owner 0 means the window has no menu. Each install gets a new owner number, so entries from
    // an earlier bar are never mistaken for this one.
    w.menuOwner = ++w.b.menus.nextOwner;
    w.hmenu = buildMenu(w.b, *w.menu, true, w.menuOwner, &w.accels);
  }
  attachMenu(w);
  if (old != nullptr) win32::DestroyMenu(old);
}

bool menuBarShown(const window& w) {
  return w.hmenu != nullptr && !w.frameless && !w.hiddenTitleBar && !w.fullScreen && (!w.autoHideMenu || w.revealed);
}

void attachMenu(window& w) {
  // Once closed, the window's handle is not touched.
  if (w.closed) return;
  SetMenu(w.hwnd, menuBarShown(w) ? w.hmenu : nullptr);
}

void window::SetMenu(const platform::Menu* m) {
  if (closed) return;
  // A null menu falls back to the application menu and marks the window as not having its own, so
  // SetApplicationMenu will replace it later.
  ownMenu = m != nullptr;
  installMenu(*this, m != nullptr ? std::make_shared<platform::Menu>(*m) : b.appMenu);
}

void window::SetAutoHideMenu(bool on) {
  autoHideMenu = on;
  // While the bar is revealed, revealMenu reattaches it when its loop ends.
  if (!closed && hmenu != nullptr && !revealed) attachMenu(*this);
}

void Backend::SetApplicationMenu(const platform::Menu* m) {
  appMenu = m != nullptr ? std::make_shared<platform::Menu>(*m) : nullptr;
  std::vector<window*> open;
  for (auto& [hwnd, w] : windows) open.push_back(w);
  for (window* w : open) {
    if (!w->ownMenu && !w->closed) installMenu(*w, appMenu);
  }
}

void Backend::UpdateMenuItem(const platform::MenuItem& item) {
  // The snapshots first: a bar built later (a new window, one installed
  // again) shows the item as it is now. Windows without a menu of their own
  // share the application's.
  if (appMenu != nullptr) platform::applyItemUpdate(*appMenu, item);
  for (auto& [hwnd, w] : windows) {
    // The comparison with appMenu keeps a shared snapshot from being updated twice.
    if (w->ownMenu && w->menu != nullptr && w->menu != appMenu) platform::applyItemUpdate(*w->menu, item);
  }
  // One item can appear in several native menus, such as the bars of many windows or an open
  // context menu, so every entry with that uid is updated.
  for (auto& [id, e] : menus.entries) {
    if (e.uid != item.ID) continue;
    std::string text = item.Label;
    if (!e.accel.empty()) text += "\t" + e.accel;
    setItemInfo(e.menu, id, win32::u16(text), item.Enabled, item.Checked, e.radio);
  }
  for (auto& [hwnd, w] : windows) {
    // A bar does not repaint by itself after its items change.
    if (menuBarShown(*w)) DrawMenuBar(hwnd);
  }
}

// ---------------------------------------------------------------- context menus

void Backend::PopupMenu(const platform::Menu& menu, platform::Window* target, std::optional<platform::Point> at) {
  auto* w = dynamic_cast<window*>(target);
  if (w != nullptr && w->closed) w = nullptr;
  std::shared_ptr<window> keep = w != nullptr ? w->shared_from_this() : nullptr;
  // Without a usable window, the popup is owned by the application's hidden window and opens at
  // the cursor.
  const HWND owner = w != nullptr ? w->hwnd : appHwnd.load();
  const std::int64_t popupOwner = ++menus.nextOwner;
  HMENU popup = buildMenu(*this, menu, false, popupOwner, nullptr);
  POINT p{};
  if (at && w != nullptr) {
    const unsigned dpi = win32::dpiOf(w->hwnd);
    // `at` is in the window's device-independent client coordinates. Example: (10, 20) at 144 dpi
    // becomes (15, 30) before conversion to screen coordinates.
    p = {scaled(at->X, dpi), scaled(at->Y, dpi)};
    win32::ClientToScreen(w->hwnd, &p);
  } else {
    GetCursorPos(&p);
  }
  const std::uint16_t chosen = trackPopup(popup, owner, p);
  // Dispatched before dropEntries, which would otherwise remove the chosen entry.
  if (chosen != 0) menuCommand(*this, chosen, w != nullptr && !w->closed ? w : nullptr);
  win32::DestroyMenu(popup);
  dropEntries(menus, popupOwner);
}

// ---------------------------------------------------------------- commands

void menuCommand(Backend& b, std::uint16_t id, window* w) {
  auto it = b.menus.entries.find(id);
  if (it == b.menus.entries.end()) return;  // a stale menu
  // The entry is copied because the table may change while the role or the handler runs.
  const menuEntry entry = it->second;
  if (w == nullptr) {
    // A command without a window applies to the foreground window when that window is one of ours.
    if (auto f = b.windows.find(win32::GetForegroundWindow()); f != b.windows.end()) w = f->second;
  }
  // Edit roles are carried out here and are not reported to the handler.
  if (w != nullptr && !w->closed && editRole(*w, entry.role)) return;
  if (b.h != nullptr) b.h->MenuItemClicked(entry.uid);
}

bool runAccelerator(window& w, unsigned virtualKey) {
  // The currently held modifiers must equal the binding's modifiers exactly.
  auto it = w.accels.find({virtualKey, currentModifiers()});
  if (it == w.accels.end()) return false;
  menuCommand(w.b, it->second, &w);
  return true;
}

std::optional<LRESULT> menuMessage(window& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // Only menu commands are handled here: accelerator notifications have a high word of 1, and
      // control notifications carry a window in lParam.
      if (HIWORD(wParam) != 0 || lParam != 0) return std::nullopt;
      menuCommand(w.b, LOWORD(wParam), &w);
      return 0;
    case WM_SYSCOMMAND:
      // Alt+Space (lParam ' ') still opens the system menu. The low four bits of a system command
      // are masked off, since the system uses them.
      if ((wParam & 0xFFF0) != SC_KEYMENU || lParam == ' ' || w.hmenu == nullptr) return std::nullopt;
      if (w.frameless || w.hiddenTitleBar || w.fullScreen) {
        popupMenuBar(w, static_cast<WPARAM>(lParam));
        return 0;
      }
      // lParam 0 means Alt was pressed alone, with no character.
      if (lParam == 0 && w.autoHideMenu && !w.revealed) return revealMenu(w, wParam, lParam);
      return std::nullopt;
    case WM_MENUCHAR:
      if (w.menuKey.popup != nullptr && reinterpret_cast<HMENU>(lParam) == w.menuKey.popup &&
          LOWORD(wParam) == w.menuKey.key) {
        // Returning MNC_CLOSE in the high word closes the popup.
        return MNC_CLOSE << 16;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace wexa::windows
