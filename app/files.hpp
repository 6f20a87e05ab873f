// The Files service: saving the viewer's picture as a PNG file the user
// chooses in a native save dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wexa/codec.hpp"
#include "wexa/error.hpp"
#include "wexa/ipc.hpp"

namespace terravo {

struct Files {
  // Asks where to save png, proposing name + ".png" (the suffix is always
  // appended), writes it there and shows it in the file manager. Returns the
  // path written; empty when the user cancelled.
  wexa::Result<std::string> SavePNG(const wexa::CallContext& ctx, std::string name, std::vector<std::uint8_t> png);
};
WEXA_SERVICE(Files, SavePNG);

}  // namespace terravo
