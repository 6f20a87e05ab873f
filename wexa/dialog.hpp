// Native dialogs, asked for from any thread.
#pragma once

#include <string>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa {

class Window;

using FileFilter = platform::FileFilter;

struct SaveDialogOptions {
  Window* Parent = nullptr;  // owner window; none for a free-standing dialog
  std::string Title;
  std::string DefaultPath;  // folder, file name, or both
  std::string ButtonLabel;
  std::string Message;
  std::string NameFieldLabel;
  std::vector<FileFilter> Filters;  // "*" stands for all files
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

class DialogModule {
 public:
  // Shows a save dialog on the main thread and waits for it: on the main
  // thread the backend's events keep flowing meanwhile. An empty path with
  // no error means that the user cancelled.
  Result<std::string> Save(const SaveDialogOptions& options);
};
extern DialogModule Dialog;

}  // namespace wexa
