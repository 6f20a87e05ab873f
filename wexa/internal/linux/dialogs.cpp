// Dialogs of the GTK backend: file choosers (GtkFileChooserNative, which is
// the desktop portal's dialog inside a sandbox and GTK's own file chooser
// dialog elsewhere) and message boxes (GtkMessageDialog).
//
// Every dialog is shown without blocking: the operation returns at once and
// the completion runs on the main thread when the dialog answers, exactly
// once. A dialog that is still open when the service is destroyed completes
// as cancelled.
#include <gtk/gtk.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/services_rules.hpp"

namespace wexa::gtk {

// ---------------------------------------------------------------- rules

namespace rules {

// Each extension becomes a "*.ext" glob with one leading dot dropped, and a lone "*" stays as it
// is: {".png", "jpg", "*"} gives {"*.png", "*.jpg", "*"}. An empty Extensions list gives no
// patterns, and addFilters then skips the filter.
std::vector<std::string> filterPatterns(const platform::FileFilter& filter) {
  std::vector<std::string> patterns;
  for (const std::string& ext : filter.Extensions) {
    if (ext == "*") {
      patterns.emplace_back("*");
      continue;
    }
    std::string_view e = ext;
    if (!e.empty() && e.front() == '.') e.remove_prefix(1);
    patterns.push_back("*." + std::string(e));
  }
  return patterns;
}

// Each ASCII letter becomes a bracket of its lower and upper form, and every other byte is copied
// unchanged. So "*.Png" becomes "*.[pP][nN][gG]" and matches "photo.PNG" as well as "photo.png".
std::string caseInsensitiveGlob(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 2);
  for (char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!lower && !upper) {
      out += c;
      continue;
    }
    const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    const char u = static_cast<char>(l - 'a' + 'A');
    out += '[';
    out += l;
    out += u;
    out += ']';
  }
  return out;
}

// Splits a default path into a folder and a file name, taking the directory test as a parameter so
// the split itself touches no file system. An existing directory is all folder. Otherwise the
// split is at the last slash: "/home/a/report.txt" gives {"/home/a", "report.txt"}, "/x" gives
// {"/", "x"}, and "report.txt" gives a name with no folder. An empty path gives both parts empty.
StartLocation splitDefaultPath(const std::string& path, const std::function<bool(const std::string&)>& isDirectory) {
  if (path.empty()) return {};
  if (isDirectory(path)) return {path, ""};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Drops every underscore, doubled ones included: "_Save" becomes "Save" and "Save__As" becomes
// "SaveAs".
std::string withoutUnderscores(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    if (c != '_') out += c;
  }
  return out;
}

// Button responses are the button indexes, so a response in [0, buttons) passes through. Anything
// else, such as GTK's negative cancel or delete-event codes, becomes the caller's cancelID. With 2
// buttons, 1 gives 1, while 2 or GTK_RESPONSE_DELETE_EVENT (-4) gives cancelID.
int messageBoxResponse(int gtkResponse, std::size_t buttons, int cancelID) {
  if (gtkResponse >= 0 && static_cast<std::size_t>(gtkResponse) < buttons) return gtkResponse;
  return cancelID;
}

// An empty list becomes a single "OK", so a message box always has at least one button that
// answers it.
std::vector<std::string> messageBoxButtons(const std::vector<std::string>& labels) {
  if (labels.empty()) return {"OK"};
  return labels;
}

}  // namespace rules

// ---------------------------------------------------------------- dialogs

namespace {

// The GtkWindow of a window of this backend, or null.
GtkWindow* ownerOf(platform::Window* parent) {
  // With no parent, or a handle that is not a GtkWindow, the dialog gets no owner, which also
  // makes it non-modal in ShowMessageBox and newChooser.
  if (parent == nullptr) return nullptr;
  auto* w = reinterpret_cast<GtkWindow*>(parent->Handle());
  return (w != nullptr && GTK_IS_WINDOW(w)) ? w : nullptr;
}

bool isDirectory(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE; }

bool isRegularFile(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE; }

// Opens the chooser in the default path's folder (when it exists) and, for a
// save dialog, pre-fills the name; an open dialog selects the named file
// when it exists.
void startAt(GtkFileChooser* chooser, const std::string& defaultPath, bool save) {
  // A name-only default path leaves the folder empty, so the chooser keeps its own starting
  // folder. A folder is applied only when it exists as a directory.
  const rules::StartLocation at = rules::splitDefaultPath(defaultPath, isDirectory);
  if (!at.folder.empty() && isDirectory(at.folder)) {
    GFile* folder = g_file_new_for_path(at.folder.c_str());
    gtk_file_chooser_set_current_folder_file(chooser, folder, nullptr);
    g_object_unref(folder);
  }
  if (at.name.empty()) return;
  // A save dialog pre-fills the name whether or not such a file exists.
  if (save) {
    gtk_file_chooser_set_current_name(chooser, rules::validUTF8(at.name).c_str());
    return;
  }
  // For a name-only default path this builds just the name, so the regular-file test resolves it
  // against the process's working directory.
  std::string full = at.folder;
  if (!full.empty() && full.back() != '/') full += '/';
  full += at.name;
  if (isRegularFile(full)) {
    GFile* file = g_file_new_for_path(full.c_str());
    gtk_file_chooser_select_file(chooser, file, nullptr);
    g_object_unref(file);
  }
}

void addFilters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
  // A filter with no patterns is skipped. An unnamed filter is named by its patterns joined with
  // ";", for example "*.png;*.jpg".
  for (const platform::FileFilter& f : filters) {
    const std::vector<std::string> patterns = rules::filterPatterns(f);
    if (patterns.empty()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = f.Name;
    if (name.empty()) {
      for (const std::string& p : patterns) name += (name.empty() ? "" : ";") + p;
    }
    gtk_file_filter_set_name(filter, rules::validUTF8(name).c_str());
    // Patterns are added in their case-insensitive form, so a filter for "png" also shows
    // "IMAGE.PNG".
    for (const std::string& p : patterns) gtk_file_filter_add_pattern(filter, rules::caseInsensitiveGlob(p).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // Files that have no local path, or an empty one, are left out. The list and every GFile in it
  // are freed here.
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it != nullptr; it = it->next) {
    char* path = g_file_get_path(G_FILE(it->data));
    if (path != nullptr && *path != '\0') paths.emplace_back(path);
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

GtkMessageType messageType(const std::string& type) {
  if (type == "info") return GTK_MESSAGE_INFO;
  if (type == "question") return GTK_MESSAGE_QUESTION;
  if (type == "warning") return GTK_MESSAGE_WARNING;
  if (type == "error") return GTK_MESSAGE_ERROR;
  // Any other string, the empty one included, gives GTK_MESSAGE_OTHER.
  return GTK_MESSAGE_OTHER;
}

class GtkDialogs;

// One open dialog.
struct Pending {
  // Set by adopt. The Pending itself is the user data of its dialog's signal handlers, and this
  // pointer is how a handler reaches finish.
  GtkDialogs* service = nullptr;
  virtual ~Pending() = default;
  // Reads the answer while the dialog still exists; returns what completes
  // the operation once the dialog is gone.
  virtual std::function<void()> answer(int response) = 0;
  // Disconnects the dialog's signals and destroys it.
  virtual void dispose() = 0;
};

// Owns every open dialog through open_. finish is the one way a dialog ends: the response and
// destroy signals and the destructor all go through it.
class GtkDialogs final : public platform::Dialogs {
 public:
  explicit GtkDialogs(std::string applicationName) : applicationName_(std::move(applicationName)) {}

  // Each finish erases the entry it completes, so the loop ends. Choosers complete with an empty
  // result and message boxes with their cancelID. A dialog opened by one of these completions is
  // appended to open_ and finished by the same loop.
  ~GtkDialogs() override {
    while (!open_.empty()) finish(open_.front().get(), GTK_RESPONSE_CANCEL);
  }

  void ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& options,
                      std::function<void(Result<std::string>)> done) override {
    // An empty label reaches newChooser as an empty string and becomes null, which leaves GTK's
    // default accept label.
    const std::string accept = rules::validUTF8(rules::withoutUnderscores(options.ButtonLabel));
    GtkFileChooserNative* native =
        newChooser(parent, options.Title.empty() ? "Save File" : options.Title, GTK_FILE_CHOOSER_ACTION_SAVE, accept);
    // The failure completes synchronously, before this call returns.
    if (native == nullptr) {
      done(fail(notSupported));
      return;
    }
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_show_hidden(chooser, options.ShowHiddenFiles);
    // Saving can always create a folder, as the system dialogs elsewhere do.
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    startAt(chooser, options.DefaultPath, true);
    addFilters(chooser, options.Filters);
    // The answer is read while the chooser still exists. On acceptance it is the first chosen
    // path; otherwise it is an empty string, still a success. The returned completion runs only
    // after the chooser is destroyed.
    show(native, [done = std::move(done)](GtkFileChooser* c, bool accepted) -> std::function<void()> {
      std::string path;
      if (accepted) {
        std::vector<std::string> paths = chosenPaths(c);
        if (!paths.empty()) path = std::move(paths.front());
      }
      return [done, path = std::move(path)] { done(path); };
    });
  }

  void ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions& options,
                      std::function<void(Result<std::vector<std::string>>)> done) override {
    // Choosing folders changes the default title and the action. It also allows creating folders,
    // but only together with CreateDirectories.
    const bool folders = options.OpenDirectories;
    const std::string accept = rules::validUTF8(rules::withoutUnderscores(options.ButtonLabel));
    std::string title = options.Title;
    if (title.empty()) title = folders ? "Select Folder" : "Open File";
    GtkFileChooserNative* native = newChooser(
        parent, title, folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, accept);
    if (native == nullptr) {
      done(fail(notSupported));
      return;
    }
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, options.Multiple);
    gtk_file_chooser_set_show_hidden(chooser, options.ShowHiddenFiles);
    gtk_file_chooser_set_create_folders(chooser, folders && options.CreateDirectories);
    startAt(chooser, options.DefaultPath, false);
    // Patterns would hide the folders themselves when picking folders.
    if (!folders) addFilters(chooser, options.Filters);
    show(native, [done = std::move(done)](GtkFileChooser* c, bool accepted) -> std::function<void()> {
      std::vector<std::string> paths;
      // Cancelling gives an empty vector rather than an error.
      if (accepted) paths = chosenPaths(c);
      return [done, paths = std::move(paths)] { done(paths); };
    });
  }

  void ShowMessageBox(platform::Window* parent, const platform::MessageBoxOptions& options,
                      std::function<void(Result<platform::MessageBoxResult>)> done) override {
    GtkWindow* owner = ownerOf(parent);
    const std::vector<std::string> labels = rules::messageBoxButtons(options.Buttons);
    // Modal and destroyed with its parent only when there is an owner window.
    const auto flags = owner != nullptr ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                                        : static_cast<GtkDialogFlags>(0);
    // The message goes through "%s", so a "%" in it is shown as text rather than read as a format.
    // No stock buttons are added, because the buttons below use their indexes as response IDs.
    GtkWidget* dialog = gtk_message_dialog_new(owner, flags, messageType(options.Type), GTK_BUTTONS_NONE, "%s",
                                               rules::validUTF8(options.Message).c_str());
    if (dialog == nullptr) {
      done(fail(notSupported));
      return;
    }
    // An empty title falls back to the application's name.
    const std::string title = options.Title.empty() ? applicationName_ : options.Title;
    gtk_window_set_title(GTK_WINDOW(dialog), rules::validUTF8(title).c_str());
    if (!options.Detail.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               rules::validUTF8(options.Detail).c_str());
    }
    // Labels are shown as written: an underscore is text, not a mnemonic.
    GtkWidget* defaultButton = nullptr;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      GtkWidget* button = gtk_button_new_with_label(rules::validUTF8(labels[i]).c_str());
      gtk_widget_set_can_default(button, TRUE);
      gtk_widget_show(button);
      gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
      // A DefaultID that is negative or not below the button count marks no button, and the dialog
      // is then left without a default response.
      if (static_cast<std::size_t>(options.DefaultID) == i && options.DefaultID >= 0) defaultButton = button;
    }
    if (defaultButton != nullptr) {
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), options.DefaultID);
      gtk_widget_grab_focus(defaultButton);
    }
    GtkWidget* check = nullptr;
    if (!options.CheckboxLabel.empty()) {
      check = gtk_check_button_new_with_label(rules::validUTF8(options.CheckboxLabel).c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), options.CheckboxChecked);
      gtk_widget_show(check);
      // The checkbox goes at the end of the message area, under the message and detail.
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), check, FALSE, FALSE,
                       0);
    }
    auto pending = std::make_unique<MessagePending>();
    // The extra references keep both widgets alive until dispose, even when the dialog is
    // destroyed together with its parent.
    pending->dialog = GTK_WIDGET(g_object_ref(dialog));
    pending->check = check != nullptr ? GTK_WIDGET(g_object_ref(check)) : nullptr;
    pending->buttons = labels.size();
    pending->cancelID = options.CancelID;
    pending->done = std::move(done);
    // The raw pointer stays valid after ownership moves into open_ in adopt, because moving the
    // unique_ptr does not move the object.
    pending->responseHandler = g_signal_connect(dialog, "response", G_CALLBACK(onMessageResponse), pending.get());
    // A dialog destroyed with its parent never answers: it counts as cancelled.
    pending->destroyHandler = g_signal_connect(dialog, "destroy", G_CALLBACK(onMessageDestroyed), pending.get());
    // Adopted before it is shown, so any response the dialog gives finds its entry in open_.
    adopt(std::move(pending));
    gtk_widget_show(dialog);
  }

  // Completes one open dialog: reads its answer, destroys it, then runs the
  // completion (which may open the next dialog).
  void finish(Pending* p, int response) {
    // A pointer that is no longer in open_ belongs to a dialog already finished, and the call does
    // nothing.
    auto it = std::find_if(open_.begin(), open_.end(), [p](const auto& q) { return q.get() == p; });
    if (it == open_.end()) return;
    // The entry leaves open_ before its answer is read, so a repeated call for it returns early
    // and the destructor's loop always shrinks.
    std::unique_ptr<Pending> owned = std::move(*it);
    open_.erase(it);
    std::function<void()> complete = owned->answer(response);
    owned->dispose();
    owned.reset();
    // The completion is the last step, so no member of the service is used after it runs.
    complete();
  }

 private:
  using Answer = std::function<std::function<void()>(GtkFileChooser*, bool accepted)>;

  // Holds the chooser's reference from gtk_file_chooser_native_new until dispose. Only
  // GTK_RESPONSE_ACCEPT counts as accepted; a cancel or a closed chooser does not.
  struct ChooserPending final : Pending {
    GtkFileChooserNative* native = nullptr;
    gulong responseHandler = 0;
    Answer onAnswer;
    std::function<void()> answer(int response) override {
      return onAnswer(GTK_FILE_CHOOSER(native), response == GTK_RESPONSE_ACCEPT);
    }
    void dispose() override {
      g_signal_handler_disconnect(native, responseHandler);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
      g_object_unref(native);
    }
  };

  struct MessagePending final : Pending {
    GtkWidget* dialog = nullptr;
    GtkWidget* check = nullptr;
    std::size_t buttons = 0;
    int cancelID = 0;
    gulong responseHandler = 0;
    gulong destroyHandler = 0;
    std::function<void(Result<platform::MessageBoxResult>)> done;
    // The checkbox state is read here, while the widget is still alive. done is moved into the
    // returned completion.
    std::function<void()> answer(int response) override {
      platform::MessageBoxResult result;
      result.Response = rules::messageBoxResponse(response, buttons, cancelID);
      result.CheckboxChecked = check != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
      return [d = std::move(done), result] { d(result); };
    }
    // The handlers are disconnected first, so the "destroy" signal emitted by gtk_widget_destroy
    // does not call finish again.
    void dispose() override {
      g_signal_handler_disconnect(dialog, responseHandler);
      g_signal_handler_disconnect(dialog, destroyHandler);
      gtk_widget_destroy(dialog);
      if (check != nullptr) g_object_unref(check);
      g_object_unref(dialog);
    }
  };

  GtkFileChooserNative* newChooser(platform::Window* parent, const std::string& title, GtkFileChooserAction action,
                                   const std::string& accept) {
    GtkWindow* owner = ownerOf(parent);
    GtkFileChooserNative* native = gtk_file_chooser_native_new(rules::validUTF8(title).c_str(), owner, action,
                                                               accept.empty() ? nullptr : accept.c_str(), nullptr);
    if (native == nullptr) return nullptr;
    // Modal only with an owner. The local-only setting keeps the chosen files to ones that
    // g_file_get_path can turn into paths.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), owner != nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
    return native;
  }

  // Takes over the reference to native, which the entry's dispose gives up.
  void show(GtkFileChooserNative* native, Answer onAnswer) {
    auto pending = std::make_unique<ChooserPending>();
    pending->native = native;
    pending->onAnswer = std::move(onAnswer);
    pending->responseHandler = g_signal_connect(native, "response", G_CALLBACK(onChooserResponse), pending.get());
    adopt(std::move(pending));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  void adopt(std::unique_ptr<Pending> p) {
    p->service = this;
    open_.push_back(std::move(p));
  }

  static void onChooserResponse(GtkNativeDialog*, int response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->service->finish(p, response);
  }
  static void onMessageResponse(GtkDialog*, int response, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->service->finish(p, response);
  }
  static void onMessageDestroyed(GtkWidget*, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // A dialog destroyed without answering reaches finish as a delete event, which
    // messageBoxResponse turns into the cancelID.
    p->service->finish(p, GTK_RESPONSE_DELETE_EVENT);
  }

  std::string applicationName_;
  // Kept in the order the dialogs were opened, which is the order the destructor finishes them in.
  std::list<std::unique_ptr<Pending>> open_;
};

}  // namespace

// Builds the dialog service. Its message boxes use applicationName as their default title.
std::unique_ptr<platform::Dialogs> newDialogs(std::string applicationName) {
  return std::make_unique<GtkDialogs>(std::move(applicationName));
}

}  // namespace wexa::gtk
