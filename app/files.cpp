/*
 * Saves the viewer's PNG bytes to a path the user picks in a native save dialog that is parented
 * to the calling window, then reveals the written file in the file manager. A cancelled dialog
 * gives an empty path, not an error.
 */
#include "files.hpp"

#include <cerrno>
#include <cstring>

#include "wexa/dialog.hpp"
#include "wexa/modules.hpp"
#include "wexa/paths.hpp"
#include "wexa/window.hpp"

namespace terravo {

wexa::Result<std::string> Files::SavePNG(const wexa::CallContext& ctx, std::string name,
                                         std::vector<std::uint8_t> png) {
  const std::shared_ptr<wexa::Window> parent = wexa::CallerWindow(ctx);
  wexa::SaveDialogOptions options;
  options.Parent = parent.get();
  options.Title = "Save the view";
  options.DefaultPath = name + ".png";
  options.Filters = {{"PNG image", {"png"}}};
  auto path = wexa::Dialog.Save(options);
  if (!path) return wexa::fail(std::move(path.error()));
  // An empty path means the dialog was cancelled, so nothing is written and nothing is revealed.
  if (path->empty()) return std::string();
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  if (const auto e = wexa::detail::writeFile(*path, bytes)) {
    return wexa::fail(std::string(e->step) + " " + *path + ": " + std::strerror(e->err));
  }
  wexa::Shell.ShowItemInFolder(*path);
  return *path;
}

}  // namespace terravo
