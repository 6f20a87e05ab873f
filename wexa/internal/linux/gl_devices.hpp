// Whether the only GL the machine offers the web engine is a software
// rasterizer. On such machines (virtual machines, remote and headless
// displays) the engine's GL paths cost more than drawing on the processor,
// and the rasterizer has crashed the web process when several of the
// engine's threads (its compositor, canvases in workers) drew at once: web
// views there are made without hardware acceleration.
#pragma once

#include <span>
#include <string_view>

namespace wexa::gtk {

// Asks EGL which devices there are (no display, context or driver is made)
// and honours LIBGL_ALWAYS_SOFTWARE. False when EGL cannot tell.
bool glIsSoftwareOnly();

// Whether the devices, given by their EGL extension lists, are all software
// rasterizers (and there is at least one).
bool onlySoftwareDevices(std::span<const std::string_view> deviceExtensions);

}  // namespace wexa::gtk
