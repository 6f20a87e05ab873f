// Terravo: the explorer of generated block worlds. Wires the world service,
// the Files service, the chunk scheme and the embedded viewer into the
// framework, opens the main window once the application is ready, and runs
// until the application quits.
#include <memory>

#include "program.hpp"
#include "wexa/app.hpp"
#include "wexa/error.hpp"
#include "wexa/frontend.hpp"
#include "wexa_frontend_gen.hpp"

// The build identity (TERRAVO_* from the build); a production build, so the
// development-mode environment is ignored.
WEXA_BUILD_SETTINGS(TERRAVO_PRODUCT_NAME, TERRAVO_VERSION, TERRAVO_APP_ID, true)

namespace {

// Start-up: the embedded viewer becomes the framework's front end.
[[maybe_unused]] const bool frontendRegistered = [] {
  wexa::SetFrontend(terravo::frontendTree());
  return true;
}();

}  // namespace

int main() {
  auto world = std::make_shared<terravo::World>();
  if (auto r = terravo::wireProgram(world); !r) {
    wexa::logLine(r.error().message());
    return 1;
  }
  wexa::App.WhenReady([] { wexa::NewWindow(terravo::mainWindowOptions()); });
  if (auto r = wexa::App.Run(); !r) {
    wexa::logLine(r.error().message());
    return 1;
  }
  return 0;
}
