// Keeping a backend's menu snapshots current. The framework sends a menu
// whole once (SetApplicationMenu, a window's SetMenu) and afterwards only
// each changed item (UpdateMenuItem); a backend that builds native menus
// again later (a new window, a bar popped up) applies every update to the
// snapshots it keeps, so that what it builds shows the items as they are.
#pragma once

#include "wexa/internal/platform/platform.hpp"

namespace wexa::platform {

// Gives every item of the menu (submenus included) that carries item's ID
// the item's label, accelerator, tool tip, enabled, visible and checked
// state; its type and submenu stay. Returns whether any item carried the ID.
inline bool applyItemUpdate(Menu& menu, const MenuItem& item) {
  bool found = false;
  for (MenuItem& m : menu.Items) {
    if (m.ID == item.ID) {
      m.Label = item.Label;
      m.Accelerator = item.Accelerator;
      m.ToolTip = item.ToolTip;
      m.Enabled = item.Enabled;
      m.Visible = item.Visible;
      m.Checked = item.Checked;
      found = true;
    }
    if (m.Submenu && applyItemUpdate(*m.Submenu, item)) found = true;
  }
  return found;
}

}  // namespace wexa::platform
