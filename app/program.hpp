// The wiring of the Terravo program, shared by its entry point and its
// end-to-end tests.
#pragma once

#include <memory>

#include "wexa/error.hpp"
#include "wexa/window.hpp"
#include "world_service.hpp"

namespace terravo {

// Binds world as "World" and a Files value as "Files" (a binding failure
// stops the program), serves world's chunks on the "chunk" scheme and sets
// the menu bar (with the developer tools item in development builds).
wexa::Result<void> wireProgram(const std::shared_ptr<World>& world, bool development = false);

// The main window: "Terravo", 1400 × 880 at least 900 × 600, centred, on
// the page's background colour, its geometry remembered under "main"; in
// development builds its developer tools can be opened.
wexa::WindowOptions mainWindowOptions(bool development = false);

// Brings the window back to the user: restored when minimized, shown and
// focused (a second start of the program does this to the first's window).
void bringToFront(wexa::Window& w);

}  // namespace terravo
