/*
 * Wires Terravo's services, menu bar and chunk scheme into the wexa app and describes its main
 * window. In wireProgram a failed binding ends the program through wexa::fatal, so the returned
 * result only reports the chunk scheme's registration.
 */
#include "program.hpp"

#include "chunk_scheme.hpp"
#include "files.hpp"
#include "menu.hpp"
#include "wexa/app.hpp"
#include "wexa/ipc.hpp"
#include "wexa/protocol.hpp"

namespace terravo {

wexa::Result<void> wireProgram(const std::shared_ptr<World>& world, bool development) {
  // A service that cannot be bound is a fault of the program itself.
  if (auto r = wexa::Bind(world); !r) wexa::fatal(r.error().message());
  if (auto r = wexa::Bind(std::make_shared<Files>()); !r) wexa::fatal(r.error().message());
  wexa::App.SetMenu(menuBar(development));
  return wexa::Protocol.Handle("chunk", serveChunk(world));
}

wexa::WindowOptions mainWindowOptions(bool development) {
  wexa::WindowOptions o;
  o.Title = "Terravo";
  o.URL = "/";
  o.Width = 1400;
  o.Height = 880;
  o.MinWidth = 900;
  o.MinHeight = 600;
  o.BackgroundColor = "#0e1014";
  o.StateKey = "main";
  if (development) o.Page.DevTools = 1;
  return o;
}

void bringToFront(wexa::Window& w) {
  // The window is restored first, so Show and Focus act on a window that is not iconified.
  if (w.IsMinimized()) w.Restore();
  w.Show();
  w.Focus();
}

}  // namespace terravo
