#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wexa/dialog.hpp"
#include "wexa/modules.hpp"
#include "wexa/window.hpp"

namespace terravo {

namespace {

// Creates or truncates path (new files get the bits 0644) and writes bytes.
wexa::Result<void> writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return wexa::fail("open " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return wexa::fail("write " + path + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return wexa::fail("close " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace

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
  if (path->empty()) return std::string();
  if (auto r = writeFile(*path, png); !r) return wexa::fail(std::move(r.error()));
  wexa::Shell.ShowItemInFolder(*path);
  return *path;
}

}  // namespace terravo
