// The wiring of the Terravo program, shared by its entry point and its
// end-to-end tests.
#pragma once

#include <memory>

#include "wexa/error.hpp"
#include "wexa/window.hpp"
#include "world_service.hpp"

namespace terravo {

// Binds world as "World" and a Files value as "Files" (a binding failure
// stops the program) and serves world's chunks on the "chunk" scheme.
wexa::Result<void> wireProgram(const std::shared_ptr<World>& world);

// The main window: "Terravo", 1400 × 880 at least 900 × 600, centred, on
// the page's background colour, its geometry remembered under "main".
wexa::WindowOptions mainWindowOptions();

}  // namespace terravo
