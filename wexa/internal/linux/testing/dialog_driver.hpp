// Plays the user of GTK dialogs in tests: finds the file chooser or message
// dialog on screen, chooses paths, accepts or cancels, presses buttons and
// keys. Everything runs on the main thread (the thread that runs GTK).
//
// GtkFileChooserNative shows GTK's own GtkFileChooserDialog unless the
// desktop portal is in use (inside a sandbox, or with GTK_USE_PORTAL=1): the
// driver needs that dialog, so tests leave GTK_USE_PORTAL unset.
//
// Two ways to use it:
//  - a test that owns the loop waits for the dialog (waitForFileChooser,
//    which runs the default main context) and answers it (acceptSave, ...);
//  - a test whose program runs its own loop installs an answer before the
//    dialog appears (answerNextSaveDialog); a watcher on the default main
//    context answers the dialog as soon as it is shown.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wexa::gtk::testing {

using namespace std::chrono_literals;

// Runs the default main context until done() is true or the timeout passes;
// returns done().
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The visible file chooser dialog, or null.
GtkFileChooserDialog* findFileChooser();
// Runs the default main context until a file chooser is visible; null when
// none appears within the timeout.
GtkFileChooserDialog* waitForFileChooser(std::chrono::milliseconds timeout = 10s);

// The visible message dialog, or null.
GtkMessageDialog* findMessageDialog();
GtkMessageDialog* waitForMessageDialog(std::chrono::milliseconds timeout = 10s);

// Save dialog: goes to the path's folder, types its name and accepts; a
// question whether to replace an existing file is answered with yes (and
// *asked, when given, tells whether there was one). Returns an error text,
// empty on success (the dialog has answered).
std::string acceptSave(GtkFileChooserDialog* dialog, const std::string& path, std::chrono::milliseconds timeout = 10s,
                       bool* asked = nullptr);

// Open dialog: selects the existing files or folders (all in one folder)
// and accepts. Returns an error text, empty on success.
std::string acceptOpen(GtkFileChooserDialog* dialog, const std::vector<std::string>& paths,
                       std::chrono::milliseconds timeout = 10s);

// Presses the dialog's Cancel button.
void cancel(GtkFileChooserDialog* dialog);

// Answers the next save dialog shown while the default main context runs:
// with the path, or with Cancel when the path is empty. done (optional)
// receives the error text of acceptSave, or "no file chooser appeared" when
// none is shown within the timeout. Call on the main thread, or before the
// loop runs.
void answerNextSaveDialog(std::string path, std::function<void(const std::string& error)> done = {},
                          std::chrono::milliseconds timeout = 30s);

// What the file chooser offers, read from the dialog itself.
struct ChooserState {
  std::string title;
  std::string acceptLabel;  // the visible label of the confirm button
  std::string folder;       // current folder
  std::string name;         // the name field (save dialogs)
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool selectMultiple = false;
  bool showHidden = false;
  bool createFolders = false;
  bool overwriteConfirmation = false;
  bool modal = false;
  GtkWindow* transientFor = nullptr;
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;
    bool operator==(const Filter&) const = default;
  };
  std::vector<Filter> filters;
  std::string currentFilter;  // name of the selected filter
};
ChooserState chooserState(GtkFileChooserDialog* dialog);

// Message boxes: the labels of the buttons in order, the secondary text,
// the check box (null when there is none), and the default button (the one
// Enter presses). Labels are as shown, in the order of their response ids.
std::vector<std::string> buttonLabels(GtkDialog* dialog);
std::string secondaryText(GtkMessageDialog* dialog);
GtkToggleButton* checkBox(GtkMessageDialog* dialog);
std::string defaultButtonLabel(GtkDialog* dialog);

// Clicks the button with this label; false when there is none.
bool pressButton(GtkDialog* dialog, const std::string& label);
// Sends a key press (and release) to the window, as the keyboard would.
void pressKey(GtkWidget* window, guint keyval);

}  // namespace wexa::gtk::testing
