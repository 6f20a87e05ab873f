// Terravo: the explorer of generated block worlds. Wires the world service,
// the Files service, the chunk scheme, the menu bar and the embedded viewer
// into the framework, opens the main window once the application is ready,
// and runs until the application quits. One instance runs per user: a
// second start brings the first one's window to the front and ends.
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
  // Another Terravo already runs: it has been told of this start and comes
  // to the front.
  if (!wexa::App.RequestSingleInstanceLock()) return 0;

  auto world = std::make_shared<terravo::World>();
  if (auto r = terravo::wireProgram(world, TERRAVO_DEVELOPMENT); !r) {
    wexa::logLine(r.error().message());
    return 1;
  }
  std::weak_ptr<wexa::Window> main;
  wexa::App.OnSecondInstance([&main](const wexa::SecondInstanceEvent&) {
    if (auto w = main.lock()) terravo::bringToFront(*w);
  });
  wexa::App.WhenReady([&main] { main = wexa::NewWindow(terravo::mainWindowOptions(TERRAVO_DEVELOPMENT)); });
  if (auto r = wexa::App.Run(); !r) {
    wexa::logLine(r.error().message());
    return 1;
  }
  return 0;
}
