// EGL's device enumeration lists every GPU's render node and, with Mesa,
// one device marked EGL_MESA_device_software for its software rasterizer.
// Listing them loads no driver, so the question costs next to nothing on
// the way to the first window.
#include "wexa/internal/linux/gl_devices.hpp"

#include <epoxy/egl.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace wexa::gtk {

namespace {

bool hasWord(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (list.substr(0, space) == word) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Mesa's reading of a boolean environment variable.
bool envTrue(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr) return false;
  const std::string s(v);
  return s == "1" || s == "true" || s == "yes" || s == "y";
}

}  // namespace

bool onlySoftwareDevices(std::span<const std::string_view> deviceExtensions) {
  if (deviceExtensions.empty()) return false;
  for (const auto list : deviceExtensions) {
    if (!hasWord(list, "EGL_MESA_device_software")) return false;
  }
  return true;
}

bool glIsSoftwareOnly() {
  if (envTrue("LIBGL_ALWAYS_SOFTWARE")) return true;
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration") &&
      !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_base")) {
    return false;
  }
  EGLint count = 0;
  if (eglQueryDevicesEXT(0, nullptr, &count) == EGL_FALSE || count <= 0) return false;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (eglQueryDevicesEXT(count, devices.data(), &count) == EGL_FALSE) return false;
  std::vector<std::string_view> lists;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = eglQueryDeviceStringEXT(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    lists.emplace_back(extensions != nullptr ? extensions : "");
  }
  return onlySoftwareDevices(lists);
}

}  // namespace wexa::gtk
