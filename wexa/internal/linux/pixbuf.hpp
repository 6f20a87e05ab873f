// PNG bytes as a GdkPixbuf, for the services that take images from the
// framework (clipboard, application icon).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "wexa/error.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk {

// Decodes PNG bytes; the reference belongs to the caller. Empty or broken
// bytes give "wexa: invalid PNG image: ...".
Result<GdkPixbuf*> decodePNG(const platform::Bytes& png);

}  // namespace wexa::gtk
