// Window options as window styles, DPI scaling and the small arithmetic of
// placement, layering and backdrops (see window.hpp).
#include <array>
#include <cstdint>
#include <string_view>

#include "wexa/internal/windows/window.hpp"

namespace wexa::windows {

int toDevice(int v, unsigned dpi) { return static_cast<int>((static_cast<std::int64_t>(dpi) * v + 48) / 96); }

int toDips(int v, unsigned dpi) {
  if (dpi == 0) return v;
  return static_cast<int>((static_cast<std::int64_t>(v) * 96 + dpi / 2) / static_cast<std::int64_t>(dpi));
}

DWORD windowStyle(const platform::WindowOptions& o) {
  // The overlapped window with clipped children, without the sizing frame
  // and the maximize box when the window cannot be resized.
  DWORD style = o.Resizable ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN
                            : (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN) & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!o.Minimizable) style &= ~WS_MINIMIZEBOX;
  if (!o.Maximizable) style &= ~WS_MAXIMIZEBOX;
  return style;
}

DWORD windowExStyle(const platform::WindowOptions& o) { return o.Focusable ? 0 : WS_EX_NOACTIVATE; }

bool hiddenTitleBarOf(const platform::WindowOptions& o) {
  return !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");
}

BYTE layeredAlpha(double opacity) { return static_cast<BYTE>(static_cast<std::int64_t>(255 * opacity + 0.5) & 0xFF); }

int backdropType(std::string_view material) {
  if (material.empty()) return 1;  // none
  constexpr std::array<std::string_view, 8> transient = {"hud",     "menu",    "sheet",     "acrylic",
                                                         "popover", "tooltip", "selection", "fullscreen-ui"};
  for (std::string_view t : transient) {
    if (material == t) return 3;
  }
  if (material == "tabbed") return 4;
  return 2;  // the main window material, also for names it does not know
}

int centredIn(int start, int extent, int size) { return start + (extent - size) / 2; }

}  // namespace wexa::windows
