/*
 * Dialog.Save stops the program when called before App.Run, copies the options into the backend's
 * form, posts the dialog to the main thread and waits in await until the backend's callback
 * delivers the path or error into the slot.
 */
#include "wexa/dialog.hpp"

#include "wexa/internal/runtime.hpp"
#include "wexa/loop.hpp"
#include "wexa/modules.hpp"

namespace wexa {

DialogModule Dialog;

Result<std::string> DialogModule::Save(const SaveDialogOptions& options) {
  guardRunning("Dialog.Save");
  auto slot = newSlot<std::string>();
  platform::SaveDialogOptions opts{
      options.Title,           options.DefaultPath,       options.ButtonLabel,
      options.Message,         options.NameFieldLabel,    options.Filters,
      options.ShowHiddenFiles, options.CreateDirectories, options.TreatPackagesAsDirectories,
  };
  const bool posted = post([slot, opts = std::move(opts), parent = options.Parent] {
    platform::Window* owner = nullptr;
    if (parent != nullptr) {
      if (const auto& h = detail::hooks().backendWindow) owner = h(parent);
    }
    backend().Dialogs().ShowSaveDialog(owner, opts, [slot](Result<std::string> r) { deliver(slot, std::move(r)); });
  });
  // post fails once the loop has stopped, and no one would ever fill the slot, so the caller gets
  // errLoopStopped instead of waiting.
  if (!posted) return fail(errLoopStopped());
  return await(slot);
}

}  // namespace wexa
