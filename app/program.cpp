#include "program.hpp"

#include "chunk_scheme.hpp"
#include "files.hpp"
#include "wexa/ipc.hpp"
#include "wexa/protocol.hpp"

namespace terravo {

wexa::Result<void> wireProgram(const std::shared_ptr<World>& world) {
  // A service that cannot be bound is a fault of the program itself.
  if (auto r = wexa::Bind(world); !r) wexa::fatal(r.error().message());
  if (auto r = wexa::Bind(std::make_shared<Files>()); !r) wexa::fatal(r.error().message());
  return wexa::Protocol.Handle("chunk", serveChunk(world));
}

wexa::WindowOptions mainWindowOptions() {
  wexa::WindowOptions o;
  o.Title = "Terravo";
  o.URL = "/";
  o.Width = 1400;
  o.Height = 880;
  o.MinWidth = 900;
  o.MinHeight = 600;
  o.BackgroundColor = "#0e1014";
  o.StateKey = "main";
  return o;
}

}  // namespace terravo
