/*
 * Drives GTK dialogs from inside a test by iterating the default main context. It finds visible
 * toplevel windows, waits for file choosers and message dialogs, fills in a chooser's folder, name
 * or selection, and accepts. Requests that the chooser may drop while it lists a folder are resent
 * until they take effect. It can also snapshot a chooser's settings, read and press dialog
 * buttons, and deliver synthetic key events. All calls belong on the thread that runs GTK.
 */
#include "wexa/internal/linux/testing/dialog_driver.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace wexa::gtk::testing {
namespace {

// Takes ownership of a GLib-allocated string and frees it; null gives an empty string.
std::string take(gchar* s) {
  if (s == nullptr) return {};
  std::string out(s);
  g_free(s);
  return out;
}

template <typename Pred>
GtkWindow* findToplevel(Pred pred) {
  // The list holds no references of its own and is freed after the search. The first visible
  // window that pred accepts wins.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it != nullptr && found == nullptr; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && pred(w)) found = w;
  }
  g_list_free(all);
  return found;
}

// Every widget inside the container, depth first, internal children included.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    // forall also visits internal children, which foreach would skip; this is how buttons inside a
    // dialog's internal parts are found.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collect(child, *static_cast<std::vector<GtkWidget*>*>(data)); }, &out);
  }
}

// A button's label as shown: mnemonic underscores removed ("__" shows "_").
std::string visibleLabel(GtkButton* button) {
  // Examples: "_Save" shows "Save" and "a__b" shows "a_b". A trailing underscore is kept, because
  // nothing follows it.
  const char* label = gtk_button_get_label(button);
  if (label == nullptr) return {};
  if (!gtk_button_get_use_underline(button)) return label;
  std::string out;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '_' && p[1] != '\0') ++p;
    out += *p;
  }
  return out;
}

// How long a step may take before the driver repeats it.
constexpr std::chrono::milliseconds retryEvery{1000};

std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Caps each wait at one retry interval. With 2500 ms left this gives 1000 ms; a passed deadline
  // gives 0.
  return std::clamp(left, std::chrono::milliseconds(0), retryEvery);
}

std::string dirname(const std::string& path) { return take(g_path_get_dirname(path.c_str())); }

std::string currentFolder(GtkFileChooser* chooser) { return take(gtk_file_chooser_get_current_folder(chooser)); }

// Sends the accept response and waits until the dialog is gone or hidden.
// A question whether to replace an existing file is answered with yes.
std::string respondAccept(GtkFileChooserDialog* dialog, std::chrono::milliseconds timeout, bool* asked) {
  // chooser identifies the dialog that the replace question belongs to; done records that the
  // question was answered.
  struct Watch {
    GtkWindow* chooser;
    bool done = false;
  };
  auto watch = std::make_unique<Watch>(Watch{GTK_WINDOW(dialog)});
  // Every 20 ms, looks for a message dialog transient for the chooser, answers it with ACCEPT,
  // then removes itself.
  const guint source = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        GtkWindow* question = findToplevel(
            [w](GtkWindow* t) { return GTK_IS_MESSAGE_DIALOG(t) && gtk_window_get_transient_for(t) == w->chooser; });
        if (question == nullptr) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
        w->done = true;
        return G_SOURCE_REMOVE;
      },
      watch.get());
  // The weak pointer turns alive into null if the dialog is finalised, so the loop stops touching
  // it.
  gpointer alive = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), &alive);
  // The chooser checks the name in the background and may drop a request
  // made while its folder is still being listed: ask again until it answers.
  auto gone = [&alive] { return alive == nullptr || !gtk_widget_get_visible(GTK_WIDGET(alive)); };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    // The response is resent each round, because the chooser may drop one; until() keeps each wait
    // to at most 1 s.
    gtk_dialog_response(GTK_DIALOG(alive), GTK_RESPONSE_ACCEPT);
    answered = pumpUntil(gone, until(deadline));
  }
  // A timer that answered has already removed itself by returning G_SOURCE_REMOVE, so only a timer
  // still pending is removed here.
  if (!watch->done) g_source_remove(source);
  if (asked != nullptr) *asked = watch->done;
  // The weak pointer is removed only while the dialog still exists.
  if (alive != nullptr) g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
  if (answered) return {};
  std::string why = "the file chooser did not accept the choice";
  // GTK explains a refusal in a message dialog of its own.
  if (GtkWindow* message = findToplevel([](GtkWindow* t) { return GTK_IS_MESSAGE_DIALOG(t); })) {
    gchar* text = nullptr;
    g_object_get(message, "text", &text, nullptr);
    why += std::string(": ") + (text != nullptr ? text : "");
    g_free(text);
  }
  return why;
}

}  // namespace

// Iterates without blocking and sleeps 1 ms when nothing was pending. done is checked once more at
// the deadline, so a condition met on the last iteration still counts. If done is already true,
// this returns at once.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

GtkFileChooserDialog* findFileChooser() {
  return GTK_FILE_CHOOSER_DIALOG(findToplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }));
}

// The chooser counts as ready once its current folder is non-empty. Whatever time remains after it
// appears is spent waiting for that, and the dialog is returned even if the folder never loads.
GtkFileChooserDialog* waitForFileChooser(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  GtkFileChooserDialog* found = nullptr;
  pumpUntil([&found] { return (found = findFileChooser()) != nullptr; }, timeout);
  if (found == nullptr) return nullptr;
  // Ready once it has gone to its first folder (listed in the background).
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped at zero in case finding the dialog used up the whole timeout.
  pumpUntil([found] { return !currentFolder(GTK_FILE_CHOOSER(found)).empty(); }, std::max(left, 0ms));
  return found;
}

GtkMessageDialog* findMessageDialog() {
  return GTK_MESSAGE_DIALOG(findToplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }));
}

// Returns nullptr if no visible message dialog appears within the timeout.
GtkMessageDialog* waitForMessageDialog(std::chrono::milliseconds timeout) {
  GtkMessageDialog* found = nullptr;
  pumpUntil([&found] { return (found = findMessageDialog()) != nullptr; }, timeout);
  return found;
}

std::string acceptSave(GtkFileChooserDialog* dialog, const std::string& path, std::chrono::milliseconds timeout,
                       bool* asked) {
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // For "/tmp/x/a.txt" the folder is "/tmp/x" and the name is "a.txt"; the folder is set and
  // confirmed before the name.
  const std::string folder = dirname(path);
  const std::string name = take(g_path_get_basename(path.c_str()));
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!pumpUntil([&] { return currentFolder(chooser) == folder; }, timeout)) {
    return "the file chooser did not go to " + folder;
  }
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  std::string chosen;
  // Waits until the chooser's full filename equals path; chosen keeps the last value for the error
  // message.
  if (!pumpUntil([&] { return (chosen = take(gtk_file_chooser_get_filename(chooser))) == path; }, timeout)) {
    return "the file chooser chose " + chosen + " instead of " + path;
  }
  return respondAccept(dialog, timeout, asked);
}

std::string acceptOpen(GtkFileChooserDialog* dialog, const std::vector<std::string>& paths,
                       std::chrono::milliseconds timeout) {
  if (paths.empty()) return "nothing to choose";
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Only the first path's folder is opened, so every path must lie in that same folder.
  const std::string folder = dirname(paths.front());
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!pumpUntil([&] { return currentFolder(chooser) == folder; }, timeout)) {
    return "the file chooser did not go to " + folder;
  }
  std::vector<std::string> wanted = paths;
  // Both sides are sorted, so the order of paths does not matter to the comparison.
  std::sort(wanted.begin(), wanted.end());
  auto selected = [chooser] {
    std::vector<std::string> out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it != nullptr; it = it->next) out.emplace_back(static_cast<const char*>(it->data));
    g_slist_free_full(names, g_free);
    std::sort(out.begin(), out.end());
    return out;
  };
  // A user picks the files in the list. With the focus there, the chooser
  // answers with the list's selection rather than the name field's text.
  // Selecting a file through the chooser replaces the selection, so each
  // file is selected alone to learn its row, and then all rows together.
  // The folder's listing loads in the background and a selection made too
  // early may be dropped: try again until it sticks.
  auto list = [dialog]() -> GtkTreeView* {
    // The first visible tree view in depth-first order is taken to be the file list.
    std::vector<GtkWidget*> widgets;
    collect(GTK_WIDGET(dialog), widgets);
    for (GtkWidget* w : widgets) {
      if (GTK_IS_TREE_VIEW(w) && gtk_widget_get_visible(w)) return GTK_TREE_VIEW(w);
    }
    return nullptr;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool chosen = false;
  while (!chosen && std::chrono::steady_clock::now() < deadline) {
    // Looked up again every round, in case the chooser rebuilt its widgets.
    GtkTreeView* view = list();
    if (view == nullptr) return "the file chooser has no file list";
    gtk_widget_grab_focus(GTK_WIDGET(view));
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    std::vector<GtkTreePath*> rows;
    for (const std::string& p : paths) {
      gtk_file_chooser_unselect_all(chooser);
      gtk_file_chooser_select_filename(chooser, p.c_str());
      // A break leaves rows short of paths, so this round selects nothing and the loop tries
      // again.
      if (!pumpUntil([&] { return selected() == std::vector<std::string>{p}; }, until(deadline))) break;
      GList* picked = gtk_tree_selection_get_selected_rows(selection, nullptr);
      // The first selected row is copied, because the list holding it is freed on the next line.
      if (picked != nullptr) rows.push_back(gtk_tree_path_copy(static_cast<GtkTreePath*>(picked->data)));
      g_list_free_full(picked, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    }
    if (rows.size() == paths.size()) {
      gtk_tree_selection_unselect_all(selection);
      for (GtkTreePath* row : rows) gtk_tree_selection_select_path(selection, row);
      // All the learned rows are selected together; done when the chooser reports exactly the
      // wanted paths.
      chosen = pumpUntil([&] { return selected() == wanted; }, until(deadline));
    }
    // The copied row paths are freed every round, whether or not the round succeeded.
    for (GtkTreePath* row : rows) gtk_tree_path_free(row);
  }
  if (!chosen) {
    std::string got;
    // The error lists what the chooser has selected, or says it has nothing.
    for (const std::string& p : selected()) got += " " + p;
    return "the file chooser did not select the paths; it has" + (got.empty() ? std::string(" nothing") : got);
  }
  return respondAccept(dialog, timeout, nullptr);
}

// Clicking the Cancel button runs its handlers as a user's click would; the response is sent
// directly only when there is no such button.
void cancel(GtkFileChooserDialog* dialog) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  if (button != nullptr && GTK_IS_BUTTON(button)) {
    gtk_button_clicked(GTK_BUTTON(button));
  } else {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }
}

// Returns at once. A 20 ms timer looks for the next chooser until the deadline. An empty path
// cancels the chooser; otherwise acceptSave runs with its default timeout. done receives an empty
// string on success or the error.
void answerNextSaveDialog(std::string path, std::function<void(const std::string& error)> done,
                          std::chrono::milliseconds timeout) {
  struct Job {
    std::string path;
    std::function<void(const std::string&)> done;
    std::chrono::steady_clock::time_point deadline;
  };
  // The job lives on the heap until the timer finishes. The deadline applies only to the chooser's
  // appearance.
  auto* job = new Job{std::move(path), std::move(done), std::chrono::steady_clock::now() + timeout};
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        GtkFileChooserDialog* dialog = findFileChooser();
        std::string error;
        if (dialog == nullptr) {
          if (std::chrono::steady_clock::now() < j->deadline) return G_SOURCE_CONTINUE;
          error = "no file chooser appeared";
        } else if (j->path.empty()) {
          cancel(dialog);
        } else {
          error = acceptSave(dialog, j->path);
        }
        // Taken into a unique_ptr so the job is deleted when this callback returns, after done has
        // run.
        std::unique_ptr<Job> owned(j);
        if (owned->done) owned->done(error);
        return G_SOURCE_REMOVE;
      },
      job);
}

// Snapshots the dialog's title, accept label, folder, action, flags, parent and filters, for tests
// to compare.
ChooserState chooserState(GtkFileChooserDialog* dialog) {
  ChooserState s;
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  auto* window = GTK_WINDOW(dialog);
  if (const char* title = gtk_window_get_title(window)) s.title = title;
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (accept != nullptr && GTK_IS_BUTTON(accept)) s.acceptLabel = visibleLabel(GTK_BUTTON(accept));
  s.folder = currentFolder(chooser);
  s.action = gtk_file_chooser_get_action(chooser);
  // The typed name is read only for save choosers.
  if (s.action == GTK_FILE_CHOOSER_ACTION_SAVE) s.name = take(gtk_file_chooser_get_current_name(chooser));
  s.selectMultiple = gtk_file_chooser_get_select_multiple(chooser);
  s.showHidden = gtk_file_chooser_get_show_hidden(chooser);
  s.createFolders = gtk_file_chooser_get_create_folders(chooser);
  s.overwriteConfirmation = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
  s.modal = gtk_window_get_modal(window);
  s.transientFor = gtk_window_get_transient_for(window);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* it = filters; it != nullptr; it = it->next) {
    auto* filter = GTK_FILE_FILTER(it->data);
    ChooserState::Filter f;
    if (const char* name = gtk_file_filter_get_name(filter)) f.name = name;
    // (name, [(kind, text)]): kind 0 is a pattern, 1 a MIME type.
    GVariant* v = gtk_file_filter_to_gvariant(filter);
    GVariantIter* rules = nullptr;
    const gchar* ignored = nullptr;
    // The variant's own name is ignored, because it was already taken from
    // gtk_file_filter_get_name. The &s strings borrow from v and are valid until the unref.
    g_variant_get(v, "(&sa(us))", &ignored, &rules);
    guint32 kind = 0;
    const gchar* text = nullptr;
    while (g_variant_iter_next(rules, "(u&s)", &kind, &text)) {
      // Only pattern rules are kept; MIME rules are dropped.
      if (kind == 0) f.patterns.emplace_back(text);
    }
    g_variant_iter_free(rules);
    g_variant_unref(v);
    s.filters.push_back(std::move(f));
  }
  // Only the list is freed; the filters themselves are not released here.
  g_slist_free(filters);
  if (GtkFileFilter* current = gtk_file_chooser_get_filter(chooser)) {
    if (const char* name = gtk_file_filter_get_name(current)) s.currentFilter = name;
  }
  return s;
}

// Toggle buttons and buttons with a negative response id are skipped. The rest are sorted by
// response id, then label, so the order follows the ids rather than the layout.
std::vector<std::string> buttonLabels(GtkDialog* dialog) {
  std::vector<GtkWidget*> widgets;
  collect(GTK_WIDGET(dialog), widgets);
  std::vector<std::pair<int, std::string>> buttons;
  for (GtkWidget* w : widgets) {
    if (!GTK_IS_BUTTON(w) || GTK_IS_TOGGLE_BUTTON(w)) continue;
    const int response = gtk_dialog_get_response_for_widget(dialog, w);
    if (response >= 0) buttons.emplace_back(response, visibleLabel(GTK_BUTTON(w)));
  }
  std::sort(buttons.begin(), buttons.end());
  std::vector<std::string> labels;
  for (auto& b : buttons) labels.push_back(std::move(b.second));
  return labels;
}

std::string secondaryText(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "secondary-text", &text, nullptr);
  return take(text);
}

// Returns the first check button in depth-first order, or nullptr if there is none.
GtkToggleButton* checkBox(GtkMessageDialog* dialog) {
  std::vector<GtkWidget*> widgets;
  collect(GTK_WIDGET(dialog), widgets);
  for (GtkWidget* w : widgets) {
    if (GTK_IS_CHECK_BUTTON(w)) return GTK_TOGGLE_BUTTON(w);
  }
  return nullptr;
}

// Empty when the default widget is missing or is not a button.
std::string defaultButtonLabel(GtkDialog* dialog) {
  GtkWidget* w = gtk_window_get_default_widget(GTK_WINDOW(dialog));
  return (w != nullptr && GTK_IS_BUTTON(w)) ? visibleLabel(GTK_BUTTON(w)) : std::string();
}

// Clicks the first non-toggle button whose shown label matches exactly; false when none matches.
bool pressButton(GtkDialog* dialog, const std::string& label) {
  std::vector<GtkWidget*> widgets;
  collect(GTK_WIDGET(dialog), widgets);
  for (GtkWidget* w : widgets) {
    if (GTK_IS_BUTTON(w) && !GTK_IS_TOGGLE_BUTTON(w) && visibleLabel(GTK_BUTTON(w)) == label) {
      gtk_button_clicked(GTK_BUTTON(w));
      return true;
    }
  }
  return false;
}

void pressKey(GtkWidget* window, guint keyval) {
  // Realising the widget makes sure it has a GdkWindow to receive the events.
  gtk_widget_realize(window);
  GdkWindow* target = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  guint16 keycode = 0;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Uses the first keymap entry for the keyval; a keyval with no entry keeps keycode 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event holds its own reference to the window, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, keyboard);
    // A press and then a release are delivered straight to GTK, without going through the X
    // server; send_event marks them as synthetic.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace wexa::gtk::testing
