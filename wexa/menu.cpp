// The menu model: preparing items as they join menus, the item registry that
// resolves clicks, snapshots for the backend, item updates, refreshes and
// context menus.
#include "wexa/menu.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "wexa/app.hpp"
#include "wexa/error.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/loop.hpp"
#include "wexa/window.hpp"

namespace wexa {

// The model's internals; every function expects the menu lock held.
struct MenuModel {
  // One function-local mutex guards every item's fields, every menu's item list and the registry,
  // so all menus share a single lock. It is a plain std::mutex, so code holding it must not call
  // the public setters or getters, which lock it again.
  static std::mutex& lock() {
    static std::mutex mu;
    return mu;
  }

  // Maps each uid to its item through weak pointers, so the registry never keeps an item alive and
  // a destroyed item's entry just expires. counter only grows, so uids are handed out in
  // increasing order.
  struct Registry {
    std::int64_t counter = 0;
    std::unordered_map<std::int64_t, std::weak_ptr<MenuItem>> items;
  };
  static Registry& registry() {
    static Registry r;
    return r;
  }

  // Runs under the lock for each item joining a menu. It moves parent_ to the new menu and numbers
  // the item on first use, before its children. It then fills role defaults, settles Type and
  // rebuilds sub_ from Submenu. An item that already has a uid keeps it, so adding it to a second
  // menu reuses its registry entry while parent_ follows the latest menu.
  static void prepare(const std::shared_ptr<MenuItem>& item, const std::shared_ptr<Menu>& menu,
                      const std::string& appName) {
    item->parent_ = menu;
    if (item->uid_ == 0) {
      auto& r = registry();
      item->uid_ = ++r.counter;
      r.items[item->uid_] = item;
      // Expired entries are swept only when the map's size is a multiple of 256 above 256, first
      // at 512. A sweep that removes entries leaves the size off the multiple, so the next sweep
      // waits until a multiple is reached again.
      if (r.items.size() > 256 && r.items.size() % 256 == 0) {
        std::erase_if(r.items, [](const auto& entry) { return entry.second.expired(); });
      }
    }
    // Role defaults only fill fields the item left empty, and Hidden can only be forced on, never
    // cleared. An application's own Submenu wins over the role's.
    if (!item->Role.empty()) {
      const auto d = detail::roleDefaults(item->Role, appName);
      if (item->Label.empty()) item->Label = d.Label;
      if (item->Accelerator.empty()) item->Accelerator = d.Accelerator;
      if (item->Submenu.empty()) item->Submenu = detail::roleSubmenu(item->Role);
      if (d.Hidden) item->Hidden = true;
    }
    // Type is settled after the role may have filled Submenu, so editMenu becomes "submenu" while
    // a plain childless item becomes "normal".
    if (item->Type.empty()) item->Type = item->Submenu.empty() ? "normal" : "submenu";
    // sub_ is rebuilt on every prepare, so re-adding an item picks up changes to its Submenu
    // vector. Every menu listing the item sees the new sub_.
    item->sub_.reset();
    if (!item->Submenu.empty()) {
      auto sub = std::make_shared<Menu>(Menu::Private{});
      for (const auto& child : item->Submenu) {
        if (child) prepare(child, sub, appName);
      }
      for (const auto& child : item->Submenu) {
        if (child) sub->items_.push_back(child);
      }
      item->sub_ = std::move(sub);
    }
  }

  // Matching is exact and case-sensitive: "Radio" or any unknown string maps to the normal code.
  static int typeCode(const MenuItemType& type) {
    if (type == "separator") return platform::MenuItemSeparator;
    if (type == "submenu") return platform::MenuItemSubmenu;
    if (type == "checkbox") return platform::MenuItemCheckbox;
    if (type == "radio") return platform::MenuItemRadio;
    return platform::MenuItemNormal;
  }

  // Copies the item under the caller's lock, turning Disabled and Hidden into Enabled and Visible
  // and recursing through sub_. What the backend receives is built from fresh platform objects
  // rather than the model's own.
  static platform::MenuItem snapshot(const MenuItem& item) {
    platform::MenuItem s;
    s.ID = item.uid_;
    s.Type = typeCode(item.Type);
    s.Label = item.Label;
    s.Role = item.Role;
    s.Accelerator = item.Accelerator;
    s.ToolTip = item.ToolTip;
    s.Enabled = !item.Disabled;
    s.Visible = !item.Hidden;
    s.Checked = item.Checked;
    if (item.sub_) s.Submenu = snapshot(*item.sub_);
    return s;
  }

  static std::shared_ptr<platform::Menu> snapshot(const Menu& menu) {
    auto s = std::make_shared<platform::Menu>();
    s->Items.reserve(menu.items_.size());
    for (const auto& item : menu.items_) s->Items.push_back(snapshot(*item));
    return s;
  }

  // The run of consecutive radio siblings that holds the item, in order; the
  // item alone when its parent is gone or no longer lists it.
  static std::vector<MenuItem*> radioGroup(MenuItem& item) {
    const auto parent = item.parent_.lock();
    if (!parent) return {&item};
    const auto& list = parent->items_;
    const auto at = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &item; });
    if (at == list.end()) return {&item};
    // Example: siblings radio A, radio B, normal N, radio D. For B the backward walk stops at the
    // list start and the forward walk stops at N, giving A, B. D forms a group alone.
    auto first = at;
    while (first != list.begin() && (*std::prev(first))->Type == "radio") --first;
    auto last = std::next(at);
    while (last != list.end() && (*last)->Type == "radio") ++last;
    std::vector<MenuItem*> group;
    for (auto it = first; it != last; ++it) group.push_back(it->get());
    return group;
  }

  // Applies a change under the lock and sends the snapshots of the item and,
  // for a radio item, of the rest of its group.
  template <typename Change>
  static void update(MenuItem& item, Change change) {
    // Snapshots are taken while the lock is held and posted only after it is released. The backend
    // calls therefore run later on the main loop, without the menu lock.
    std::vector<platform::MenuItem> snaps;
    {
      const std::lock_guard guard(lock());
      change();
      // A uid_ of 0 means the item was never added to a menu. The change still applies to its
      // fields, but nothing is sent.
      if (item.uid_ != 0) {
        snaps.push_back(snapshot(item));
        if (item.Type == "radio" && item.parent_.lock()) {
          for (MenuItem* m : radioGroup(item)) {
            if (m != &item && m->uid_ != 0) snaps.push_back(snapshot(*m));
          }
        }
      }
    }
    if (snaps.empty()) return;
    post([snaps = std::move(snaps)] {
      for (const auto& s : snaps) backend().UpdateMenuItem(s);
    });
  }

  static void setChecked(MenuItem& item, bool checked) {
    update(item, [&] {
      // Checking a radio item clears the whole group, the item included, before setting it, so
      // only that item ends up checked. Unchecking changes just the item, though update still
      // sends the whole group's snapshots.
      if (checked && item.Type == "radio" && item.parent_.lock()) {
        for (MenuItem* m : radioGroup(item)) m->Checked = false;
      }
      item.Checked = checked;
    });
  }

  // Searches depth first: an item is tested before its submenu, and the submenu before the next
  // sibling. IDs need not be unique, so the first match wins.
  static std::shared_ptr<MenuItem> find(const std::vector<std::shared_ptr<MenuItem>>& items, const std::string& id) {
    for (const auto& item : items) {
      if (item->ID == id) return item;
      if (item->sub_) {
        if (auto found = find(item->sub_->items_, id)) return found;
      }
    }
    return nullptr;
  }

  static std::shared_ptr<MenuItem> lookup(std::int64_t uid) {
    const std::lock_guard guard(lock());
    const auto& items = registry().items;
    const auto it = items.find(uid);
    return it == items.end() ? nullptr : it->second.lock();
  }
};

// ---- items

void MenuItem::SetEnabled(bool enabled) {
  MenuModel::update(*this, [&] { Disabled = !enabled; });
}
bool MenuItem::IsEnabled() const {
  const std::lock_guard guard(MenuModel::lock());
  return !Disabled;
}
void MenuItem::SetVisible(bool visible) {
  MenuModel::update(*this, [&] { Hidden = !visible; });
}
bool MenuItem::IsVisible() const {
  const std::lock_guard guard(MenuModel::lock());
  return !Hidden;
}
void MenuItem::SetChecked(bool checked) { MenuModel::setChecked(*this, checked); }
bool MenuItem::IsChecked() const {
  const std::lock_guard guard(MenuModel::lock());
  return Checked;
}
void MenuItem::SetLabel(std::string label) {
  MenuModel::update(*this, [&] { Label = std::move(label); });
}
void MenuItem::SetAccelerator(std::string accelerator) {
  MenuModel::update(*this, [&] { Accelerator = std::move(accelerator); });
}
std::int64_t MenuItem::uid() const {
  const std::lock_guard guard(MenuModel::lock());
  return uid_;
}

// ---- menus

std::shared_ptr<Menu> NewMenu(std::vector<std::shared_ptr<MenuItem>> items) {
  const std::string name = App.Name();
  auto menu = std::make_shared<Menu>(Menu::Private{});
  const std::lock_guard guard(MenuModel::lock());
  for (auto& item : items) {
    if (!item) continue;
    MenuModel::prepare(item, menu, name);
    menu->items_.push_back(std::move(item));
  }
  return menu;
}

std::vector<std::shared_ptr<MenuItem>> Menu::Items() const {
  const std::lock_guard guard(MenuModel::lock());
  return items_;
}

void Menu::Append(std::vector<std::shared_ptr<MenuItem>> items) {
  const std::string name = App.Name();
  {
    const std::lock_guard guard(MenuModel::lock());
    // shared_from_this needs the menu to be owned by a shared_ptr. That holds here because a Menu
    // can only be constructed with the Private tag, which only NewMenu and MenuModel can name.
    const auto self = shared_from_this();
    for (auto& item : items) {
      if (!item) continue;
      MenuModel::prepare(item, self, name);
      items_.push_back(std::move(item));
    }
  }
  detail::refreshMenus();
}

void Menu::Insert(std::ptrdiff_t index, std::shared_ptr<MenuItem> item) {
  if (!item) return;
  const std::string name = App.Name();
  {
    const std::lock_guard guard(MenuModel::lock());
    const auto size = static_cast<std::ptrdiff_t>(items_.size());
    // Example: with two items, -5 becomes 0 and 99 becomes 2, which appends.
    index = std::clamp<std::ptrdiff_t>(index, 0, size);
    MenuModel::prepare(item, shared_from_this(), name);
    items_.insert(items_.begin() + index, std::move(item));
  }
  detail::refreshMenus();
}

std::shared_ptr<MenuItem> Menu::ItemByID(const std::string& id) const {
  const std::lock_guard guard(MenuModel::lock());
  return MenuModel::find(items_, id);
}

namespace {

// On the main thread, before the application is initialized, the call ends the process through
// fatal with a message naming the operation; other threads skip this check. The snapshot is taken
// on the calling thread, and onMain waits for its closure, so capturing snap, window and at by
// reference stays valid.
void popup(const Menu& menu, const char* operation, const std::shared_ptr<Window>& window,
           std::optional<platform::Point> at) {
  if (isMainThread() && !App.isInitialized()) {
    fatal(std::string("wexa: ") + operation +
          " called before App.Run; call it once the application is ready (App.WhenReady)");
  }
  const auto snap = detail::menuSnapshot(&menu);
  onMain([&] {
    platform::Window* native = window ? window->nativeWindow() : nullptr;
    backend().PopupMenu(*snap, native, at);
  });
}

}  // namespace

void Menu::Popup(const std::shared_ptr<Window>& window) { popup(*this, "Menu.Popup", window, std::nullopt); }

void Menu::PopupAt(const std::shared_ptr<Window>& window, int x, int y) {
  popup(*this, "Menu.PopupAt", window, platform::Point{x, y});
}

// ---- the framework's side

namespace detail {

std::shared_ptr<platform::Menu> menuSnapshot(const Menu* menu) {
  if (menu == nullptr) return nullptr;
  const std::lock_guard guard(MenuModel::lock());
  return MenuModel::snapshot(*menu);
}

// The focused window is captured first. The check state changes before the role action and the
// callback, so Click sees the new Checked. Click is copied under the lock but called without it,
// because the callback may call setters that lock the same mutex.
void menuItemClicked(std::int64_t uid) {
  const auto item = MenuModel::lookup(uid);
  if (!item) return;
  auto window = FocusedWindow();
  MenuItemType type;
  MenuRole role;
  {
    const std::lock_guard guard(MenuModel::lock());
    type = item->Type;
    role = item->Role;
  }
  if (type == "radio") {
    MenuModel::setChecked(*item, true);
  } else if (type == "checkbox") {
    MenuModel::setChecked(*item, !item->IsChecked());
  }
  performRole(role, window);
  std::function<void(MenuItem&, std::shared_ptr<Window>)> click;
  {
    const std::lock_guard guard(MenuModel::lock());
    click = item->Click;
  }
  if (click) click(*item, std::move(window));
}

void refreshMenus() {
  // Before the application is ready nothing is posted. The posted closure reads App.Menu when it
  // runs, so it sends whatever menu is current then, and each window refreshes its own menu.
  if (!App.IsReady()) return;
  post([] {
    if (const auto menu = App.Menu()) {
      const auto snap = menuSnapshot(menu.get());
      backend().SetApplicationMenu(snap.get());
    }
    for (const auto& w : Windows()) w->refreshMenu();
  });
}

namespace {
// The hooks through which the application and its modules reach the model.
[[maybe_unused]] const bool menuHooksInstalled = [] {
  // Runs once when this file's statics are initialized, installing the hooks through which the
  // rest of the framework reaches menuSnapshot and menuItemClicked.
  hooks().menuSnapshot = [](const Menu& menu) { return menuSnapshot(&menu); };
  hooks().menuItemClicked = menuItemClicked;
  return true;
}();
}  // namespace

}  // namespace detail
}  // namespace wexa
