// The GTK dialogs on a real display: each test opens a dialog through the
// service, reads what GTK shows, and answers it as a user would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/testing/dialog_driver.hpp"
#include "wexa/internal/linux/testing/sandbox.hpp"
#include "wexa/internal/linux/testing/test_window.hpp"

namespace wexa::gtk {
namespace {

namespace t = wexa::gtk::testing;
using namespace std::chrono_literals;

// Records a completion: how often it ran and with what. The record outlives
// the test's scope when a dialog is left open.
template <typename T>
class Answer {
 public:
  // Each callback holds its own copy of the shared_ptr, so it can still run after this Answer is
  // gone, as when TearDown resets the service while a dialog is open. Every run adds one to calls
  // and replaces the stored result, so a second completion shows up in calls() and overwrites the
  // first.
  std::function<void(Result<T>)> callback() {
    return [s = state_](Result<T> r) {
      ++s->calls;
      s->value = std::move(r);
    };
  }
  // The tests use this to check that a completion has not run yet (0) or ran exactly once (1).
  int calls() const { return state_->calls; }
  // Runs the loop until the completion has run; its value.
  T wait() {
    // pumpUntil drives the loop for up to 10 s until some completion has run. On timeout the
    // failure is recorded without aborting, and a default-constructed T is returned so the test
    // can go on.
    if (!t::pumpUntil([this] { return state_->calls > 0; }, 10s)) {
      ADD_FAILURE() << "the dialog never completed";
      return T{};
    }
    // An error result also counts as a failure, and its message is reported. Only a result that
    // holds a value gives that value back.
    if (!state_->value->has_value()) {
      ADD_FAILURE() << state_->value->error().message();
      return T{};
    }
    return state_->value->value();
  }

 private:
  // The state shared by an Answer and every callback it has handed out.
  struct State {
    int calls = 0;
    std::optional<Result<T>> value;
  };
  // Each Answer makes its own State, so two Answers in one test never see each other's calls.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each test gets a folder of its own under the sandbox root and a fresh Dialogs service. The name
// "Wexa Test" becomes a message box's window title when the options give none, as
// MessageBoxShowsItsOptions checks.
class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, so SaveDialogDefaults works in
    // <sandbox>/dialogs-SaveDialogDefaults. create_directories does not fail when the folder
    // already exists.
    dir_ = t::sandboxRoot() + "/dialogs-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    dialogs_ = newDialogs("Wexa Test");
  }
  // The service is reset first: as OpenDialogsCompleteAsCancelledWhenTheServiceGoes shows, that
  // completes any dialog still open. The loop then gets up to 5 s to take the windows down before
  // the checks.
  void TearDown() override {
    dialogs_.reset();
    // No dialog of a test survives it.
    t::pumpUntil([] { return t::findFileChooser() == nullptr && t::findMessageDialog() == nullptr; }, 5s);
    EXPECT_EQ(t::findFileChooser(), nullptr);
    EXPECT_EQ(t::findMessageDialog(), nullptr);
  }

  // Creates or truncates the file in the test folder, writes text to it, and returns its full
  // path. The default "x" makes the file exist and be non-empty.
  std::string file(const std::string& name, const std::string& text = "x") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
  // return void. That is why callers follow up with their own ASSERT_NE.
  GtkFileChooserDialog* chooser() {
    GtkFileChooserDialog* d = t::waitForFileChooser();
    EXPECT_NE(d, nullptr) << "no file chooser dialog on screen";
    return d;
  }

  // Same pattern as chooser(): the caller must ASSERT on the result before using it.
  GtkMessageDialog* messageBox() {
    GtkMessageDialog* d = t::waitForMessageDialog();
    EXPECT_NE(d, nullptr) << "no message dialog on screen";
    return d;
  }

  std::string dir_;
  std::unique_ptr<platform::Dialogs> dialogs_;
};

// ---------------------------------------------------------------- save

TEST_F(DialogsTest, SaveDialogShowsItsOptions) {
  // The filters show how extensions are turned into patterns. "png" becomes the case-insensitive
  // glob "*.[pP][nN][gG]". A leading dot is stripped, so ".jpg" gives "*.[jJ][pP][gG]". "*" stays
  // as it is. "Nothing", with no extensions, is dropped entirely.
  platform::SaveDialogOptions o;
  o.Title = "Export view";
  // The underscore marks a mnemonic, so the chooser reports the accept label as "Export".
  o.ButtonLabel = "_Export";
  o.DefaultPath = dir_ + "/view.png";
  o.Filters = {{"PNG image", {"png"}}, {"Nothing", {}}, {"JPEG", {".jpg", "jpeg"}}, {"All files", {"*"}}};
  o.ShowHiddenFiles = true;
  Answer<std::string> answer;
  dialogs_->ShowSaveDialog(nullptr, o, answer.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  const t::ChooserState s = t::chooserState(d);
  EXPECT_EQ(s.action, GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(s.title, "Export view");
  EXPECT_EQ(s.acceptLabel, "Export");
  EXPECT_EQ(s.folder, dir_);
  EXPECT_EQ(s.name, "view.png");
  EXPECT_TRUE(s.showHidden);
  EXPECT_TRUE(s.createFolders);
  EXPECT_TRUE(s.overwriteConfirmation);
  // Without a parent window the chooser is neither modal nor transient for anything.
  EXPECT_FALSE(s.modal);
  EXPECT_EQ(s.transientFor, nullptr);
  const std::vector<t::ChooserState::Filter> filters = {
      {"PNG image", {"*.[pP][nN][gG]"}},
      {"JPEG", {"*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]"}},
      {"All files", {"*"}},
  };
  EXPECT_EQ(s.filters, filters);
  // The first filter given becomes the active one.
  EXPECT_EQ(s.currentFilter, "PNG image");
  // The completion must wait for the user; opening the dialog alone must not run it.
  EXPECT_EQ(answer.calls(), 0) << "completed before the user answered";
  t::cancel(d);
  // Cancelling completes with an empty path rather than an error.
  EXPECT_EQ(answer.wait(), "");
}

// Empty options fall back to GTK's own wording for the title and the accept label, with no name,
// no hidden files and no filters.
TEST_F(DialogsTest, SaveDialogDefaults) {
  Answer<std::string> answer;
  dialogs_->ShowSaveDialog(nullptr, {}, answer.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  const t::ChooserState s = t::chooserState(d);
  EXPECT_EQ(s.title, "Save File");
  EXPECT_EQ(s.acceptLabel, "Save");
  EXPECT_EQ(s.name, "");
  EXPECT_FALSE(s.showHidden);
  EXPECT_TRUE(s.filters.empty());
  t::cancel(d);
  EXPECT_EQ(answer.wait(), "");
}

TEST_F(DialogsTest, SaveDialogStartsWhereTheDefaultPathSays) {
  std::filesystem::create_directories(dir_ + "/Pictures");
  struct Case {
    std::string defaultPath;
    std::string folder;  // empty: not this test's folders
    std::string name;
  };
  // Four cases. A path inside an existing folder gives that folder and the name. An existing
  // folder gives the folder and no name. A bare name sets only the name. A path in a missing
  // folder keeps the name but must not open inside the sandbox.
  const Case cases[] = {
      {dir_ + "/Pictures/view.png", dir_ + "/Pictures", "view.png"},
      {dir_ + "/Pictures", dir_ + "/Pictures", ""},
      {"only-a-name.png", "", "only-a-name.png"},
      {dir_ + "/missing/view.png", "", "view.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultPath);
    platform::SaveDialogOptions o;
    o.DefaultPath = c.defaultPath;
    Answer<std::string> answer;
    dialogs_->ShowSaveDialog(nullptr, o, answer.callback());
    GtkFileChooserDialog* d = chooser();
    ASSERT_NE(d, nullptr);
    const t::ChooserState s = t::chooserState(d);
    if (!c.folder.empty()) {
      EXPECT_EQ(s.folder, c.folder);
    } else {
      // rfind(dir_, 0) is 0 only when the folder starts with dir_. So this checks that the chooser
      // opened somewhere outside this test's tree.
      EXPECT_NE(s.folder.rfind(dir_, 0), 0u) << "opened in " << s.folder;
    }
    EXPECT_EQ(s.name, c.name);
    t::cancel(d);
    EXPECT_EQ(answer.wait(), "");
  }
}

TEST_F(DialogsTest, SaveDialogReturnsTheChosenPathAsIs) {
  std::filesystem::create_directories(dir_ + "/out");
  // Even with a PNG filter active, "no-extension" must come back without ".png" appended.
  for (const std::string& path : {dir_ + "/no-extension", dir_ + "/out/picture.png"}) {
    SCOPED_TRACE(path);
    platform::SaveDialogOptions o;
    o.Filters = {{"PNG image", {"png"}}};
    Answer<std::string> answer;
    dialogs_->ShowSaveDialog(nullptr, o, answer.callback());
    GtkFileChooserDialog* d = chooser();
    ASSERT_NE(d, nullptr);
    // asked starts as true, so the check below only passes if acceptSave actually wrote false.
    bool asked = true;
    EXPECT_EQ(t::acceptSave(d, path, 10s, &asked), "");
    EXPECT_FALSE(asked) << "a new file needs no question";
    EXPECT_EQ(answer.wait(), path);
    EXPECT_EQ(answer.calls(), 1);
  }
}

TEST_F(DialogsTest, SavingOverAFileAsksFirst) {
  const std::string existing = file("existing.png");
  platform::SaveDialogOptions o;
  o.DefaultPath = existing;
  Answer<std::string> answer;
  dialogs_->ShowSaveDialog(nullptr, o, answer.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  // Accepting an existing name raises GTK's question whether to replace it.
  bool asked = false;
  // The opposite preset to the test above: asked starts false and must be set by the replace
  // question.
  EXPECT_EQ(t::acceptSave(d, existing, 10s, &asked), "");
  EXPECT_EQ(answer.wait(), existing);
  EXPECT_TRUE(asked) << "no question before replacing the file";
}

// A parent makes both kinds of dialog transient for its GTK window and modal; the fixture's other
// tests pass nullptr and get neither.
TEST_F(DialogsTest, ParentOwnsTheDialog) {
  t::TestWindow parent;
  parent.Show();
  Answer<std::string> save;
  dialogs_->ShowSaveDialog(&parent, {}, save.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  t::ChooserState s = t::chooserState(d);
  EXPECT_EQ(s.transientFor, parent.gtk());
  EXPECT_TRUE(s.modal);
  t::cancel(d);
  EXPECT_EQ(save.wait(), "");

  Answer<platform::MessageBoxResult> box;
  dialogs_->ShowMessageBox(&parent, {}, box.callback());
  GtkMessageDialog* m = messageBox();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(m)), parent.gtk());
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(m)));
  EXPECT_TRUE(t::pressButton(GTK_DIALOG(m), "OK"));
  // With default options the single OK button answers index 0.
  EXPECT_EQ(box.wait().Response, 0);
}

// ---------------------------------------------------------------- open

TEST_F(DialogsTest, OpenDialogReturnsTheChosenFiles) {
  // c.png exists but does not match the Text filter; only a and b are accepted.
  const std::string a = file("a.txt"), b = file("b.txt");
  file("c.png");
  platform::OpenDialogOptions o;
  o.Multiple = true;
  o.OpenFiles = true;
  o.Filters = {{"Text", {"txt"}}};
  o.DefaultPath = dir_;
  Answer<std::vector<std::string>> answer;
  dialogs_->ShowOpenDialog(nullptr, o, answer.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  const t::ChooserState s = t::chooserState(d);
  EXPECT_EQ(s.action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_EQ(s.title, "Open File");
  EXPECT_EQ(s.acceptLabel, "Open");
  EXPECT_EQ(s.folder, dir_);
  EXPECT_TRUE(s.selectMultiple);
  EXPECT_FALSE(s.createFolders);
  ASSERT_EQ(s.filters.size(), 1u);
  // "txt" becomes "*.[tT][xX][tT]" the same way as on the save side.
  EXPECT_EQ(s.filters[0].patterns, std::vector<std::string>{"*.[tT][xX][tT]"});
  EXPECT_EQ(t::acceptOpen(d, {a, b}), "");
  std::vector<std::string> got = answer.wait();
  // Sorted because the test does not rely on the order in which the chooser lists the selection.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{a, b}));
}

// Picking folders switches the action and the title, and discards the filters. CreateDirectories
// enables making new folders, which open dialogs otherwise lack.
TEST_F(DialogsTest, OpenDialogPicksFolders) {
  std::filesystem::create_directories(dir_ + "/sub");
  platform::OpenDialogOptions o;
  o.OpenDirectories = true;
  o.CreateDirectories = true;
  o.ButtonLabel = "_Use Folder";
  o.Filters = {{"PNG image", {"png"}}};
  o.DefaultPath = dir_;
  Answer<std::vector<std::string>> answer;
  dialogs_->ShowOpenDialog(nullptr, o, answer.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  const t::ChooserState s = t::chooserState(d);
  EXPECT_EQ(s.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(s.title, "Select Folder");
  EXPECT_EQ(s.acceptLabel, "Use Folder");
  EXPECT_TRUE(s.createFolders);
  EXPECT_TRUE(s.filters.empty()) << "patterns would hide the folders";
  EXPECT_EQ(t::acceptOpen(d, {dir_ + "/sub"}), "");
  EXPECT_EQ(answer.wait(), std::vector<std::string>{dir_ + "/sub"});
}

TEST_F(DialogsTest, CancelledOpenDialogGivesNothing) {
  platform::OpenDialogOptions o;
  o.Title = "Pick";
  // A default path naming a file opens the chooser in that file's folder, here dir_.
  o.DefaultPath = file("pre.txt");
  Answer<std::vector<std::string>> answer;
  dialogs_->ShowOpenDialog(nullptr, o, answer.callback());
  GtkFileChooserDialog* d = chooser();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(t::chooserState(d).title, "Pick");
  EXPECT_EQ(t::chooserState(d).folder, dir_);
  t::cancel(d);
  EXPECT_TRUE(answer.wait().empty());
  // The predicate is never true, so this just runs the loop for 50 ms to let any late second
  // completion appear before calls is checked.
  t::pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(answer.calls(), 1);
}

// ---------------------------------------------------------------- message boxes

std::string messageText(GtkMessageDialog* d) {
  // g_object_get hands back a newly allocated copy of the "text" property, which g_free releases;
  // a null text becomes "".
  gchar* text = nullptr;
  g_object_get(d, "text", &text, nullptr);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Starts from GTK_MESSAGE_OTHER and reads the dialog's "message-type" property into it.
GtkMessageType messageTypeOf(GtkMessageDialog* d) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(d, "message-type", &type, nullptr);
  return type;
}

// No Title is set, so the window title is the name given to newDialogs. DefaultID 1 makes
// "Discard" the default button. The ticked checkbox is unticked before "Save_As", the button at
// index 0, is pressed. The result must report 0 and the new, unticked state.
TEST_F(DialogsTest, MessageBoxShowsItsOptions) {
  platform::MessageBoxOptions o;
  o.Type = "warning";
  o.Message = "Quit now?";
  o.Detail = "Unsaved changes will be lost.";
  o.Buttons = {"Save_As", "Discard", "Cancel"};
  o.DefaultID = 1;
  o.CancelID = 2;
  o.CheckboxLabel = "Do not ask again";
  o.CheckboxChecked = true;
  Answer<platform::MessageBoxResult> answer;
  dialogs_->ShowMessageBox(nullptr, o, answer.callback());
  GtkMessageDialog* d = messageBox();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(d))), "Wexa Test");
  EXPECT_EQ(messageText(d), "Quit now?");
  EXPECT_EQ(t::secondaryText(d), "Unsaved changes will be lost.");
  EXPECT_EQ(messageTypeOf(d), GTK_MESSAGE_WARNING);
  // Labels come back exactly as given: "Save_As" is listed with its underscore.
  EXPECT_EQ(t::buttonLabels(GTK_DIALOG(d)), (std::vector<std::string>{"Save_As", "Discard", "Cancel"}));
  EXPECT_EQ(t::defaultButtonLabel(GTK_DIALOG(d)), "Discard");
  GtkToggleButton* check = t::checkBox(d);
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(gtk_toggle_button_get_active(check));
  EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(check))), "Do not ask again");
  gtk_button_clicked(GTK_BUTTON(check));  // the user unticks it
  EXPECT_TRUE(t::pressButton(GTK_DIALOG(d), "Save_As"));
  const platform::MessageBoxResult r = answer.wait();
  EXPECT_EQ(r.Response, 0);
  EXPECT_FALSE(r.CheckboxChecked);
}

// With no buttons a single OK is added and answers 0 although CancelID is 5. With no detail,
// checkbox label or type there is no secondary text, no checkbox and GTK_MESSAGE_OTHER.
TEST_F(DialogsTest, MessageBoxWithoutButtonsHasOK) {
  platform::MessageBoxOptions o;
  o.Title = "Notice";
  o.Message = "Done.";
  o.CancelID = 5;
  Answer<platform::MessageBoxResult> answer;
  dialogs_->ShowMessageBox(nullptr, o, answer.callback());
  GtkMessageDialog* d = messageBox();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(d))), "Notice");
  EXPECT_EQ(t::buttonLabels(GTK_DIALOG(d)), std::vector<std::string>{"OK"});
  EXPECT_EQ(t::secondaryText(d), "");
  EXPECT_EQ(t::checkBox(d), nullptr);
  EXPECT_EQ(messageTypeOf(d), GTK_MESSAGE_OTHER);
  EXPECT_TRUE(t::pressButton(GTK_DIALOG(d), "OK"));
  const platform::MessageBoxResult r = answer.wait();
  EXPECT_EQ(r.Response, 0);
  EXPECT_FALSE(r.CheckboxChecked);
}

TEST_F(DialogsTest, MessageBoxTypes) {
  // The type names must match exactly: "Error" with a capital, like an empty type, falls back to
  // GTK_MESSAGE_OTHER.
  const std::pair<std::string, GtkMessageType> cases[] = {
      {"info", GTK_MESSAGE_INFO},       {"question", GTK_MESSAGE_QUESTION},
      {"warning", GTK_MESSAGE_WARNING}, {"error", GTK_MESSAGE_ERROR},
      {"", GTK_MESSAGE_OTHER},          {"Error", GTK_MESSAGE_OTHER},
  };
  for (const auto& [type, gtkType] : cases) {
    platform::MessageBoxOptions o;
    o.Type = type;
    Answer<platform::MessageBoxResult> answer;
    dialogs_->ShowMessageBox(nullptr, o, answer.callback());
    GtkMessageDialog* d = messageBox();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(messageTypeOf(d), gtkType) << type;
    // The result of pressButton is not checked here; wait() reports it if the dialog never
    // completes.
    t::pressButton(GTK_DIALOG(d), "OK");
    answer.wait();
  }
}

TEST_F(DialogsTest, MessageBoxClosedWithoutAButtonAnswersTheCancelID) {
  struct Case {
    const char* how;
    std::function<void(GtkMessageDialog*, t::TestWindow&)> close;
  };
  // Three ways to close without a button, all of which must answer CancelID 2 and keep the
  // checkbox still ticked. Destroying the parent takes the dialog down with it.
  const Case cases[] = {
      {"Esc", [](GtkMessageDialog* d, t::TestWindow&) { t::pressKey(GTK_WIDGET(d), GDK_KEY_Escape); }},
      {"close button", [](GtkMessageDialog* d, t::TestWindow&) { gtk_window_close(GTK_WINDOW(d)); }},
      {"parent destroyed",
       [](GtkMessageDialog*, t::TestWindow& parent) { gtk_widget_destroy(GTK_WIDGET(parent.gtk())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A fresh parent for each case, since the last case destroys it.
    t::TestWindow parent;
    parent.Show();
    platform::MessageBoxOptions o;
    o.Buttons = {"Yes", "No", "Maybe"};
    o.CancelID = 2;
    o.CheckboxLabel = "Remember";
    o.CheckboxChecked = true;
    Answer<platform::MessageBoxResult> answer;
    dialogs_->ShowMessageBox(&parent, o, answer.callback());
    GtkMessageDialog* d = messageBox();
    ASSERT_NE(d, nullptr);
    c.close(d, parent);
    const platform::MessageBoxResult r = answer.wait();
    EXPECT_EQ(r.Response, 2);
    EXPECT_TRUE(r.CheckboxChecked);
    // Runs the loop briefly to catch a second completion, for example one from the close and then
    // the destroy both answering.
    t::pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(answer.calls(), 1);
  }
}

// Return activates the default button (index 2), even though CancelID is 0.
TEST_F(DialogsTest, EnterPressesTheDefaultButton) {
  platform::MessageBoxOptions o;
  o.Buttons = {"One", "Two", "Three"};
  o.DefaultID = 2;
  o.CancelID = 0;
  Answer<platform::MessageBoxResult> answer;
  dialogs_->ShowMessageBox(nullptr, o, answer.callback());
  GtkMessageDialog* d = messageBox();
  ASSERT_NE(d, nullptr);
  t::pressKey(GTK_WIDGET(d), GDK_KEY_Return);
  EXPECT_EQ(answer.wait().Response, 2);
}

TEST_F(DialogsTest, OpenDialogsCompleteAsCancelledWhenTheServiceGoes) {
  Answer<std::string> save;
  Answer<std::vector<std::string>> open;
  Answer<platform::MessageBoxResult> box;
  platform::MessageBoxOptions o;
  o.Buttons = {"A", "B"};
  o.CancelID = 1;
  dialogs_->ShowSaveDialog(nullptr, {}, save.callback());
  dialogs_->ShowOpenDialog(nullptr, {}, open.callback());
  dialogs_->ShowMessageBox(nullptr, o, box.callback());
  // Waits until the message box is on screen before the service is reset.
  ASSERT_NE(messageBox(), nullptr);
  EXPECT_EQ(save.calls() + open.calls() + box.calls(), 0);
  dialogs_.reset();
  // The counts are checked straight after reset, with no loop run in between, so resetting the
  // service completes every open dialog itself. Each gets its cancelled answer: "", an empty list,
  // and CancelID 1.
  EXPECT_EQ(save.calls(), 1);
  EXPECT_EQ(open.calls(), 1);
  EXPECT_EQ(box.calls(), 1);
  EXPECT_EQ(save.wait(), "");
  EXPECT_TRUE(open.wait().empty());
  EXPECT_EQ(box.wait().Response, 1);
}

TEST_F(DialogsTest, ACompletionMayOpenTheNextDialog) {
  Answer<platform::MessageBoxResult> second;
  bool firstDone = false;
  platform::MessageBoxOptions first;
  first.Message = "first";
  // The completion opens the next dialog from inside the service's own callback. It captures by
  // reference, which holds because the test waits for both dialogs before returning.
  dialogs_->ShowMessageBox(nullptr, first, [&](Result<platform::MessageBoxResult>) {
    firstDone = true;
    platform::MessageBoxOptions next;
    next.Message = "second";
    dialogs_->ShowMessageBox(nullptr, next, second.callback());
  });
  GtkMessageDialog* d = messageBox();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(messageText(d), "first");
  t::pressButton(GTK_DIALOG(d), "OK");
  // The pump waits for a dialog whose text is "second", since the first one may still be found
  // while it is going away.
  ASSERT_TRUE(t::pumpUntil(
      [] {
        GtkMessageDialog* m = t::findMessageDialog();
        return m != nullptr && messageText(m) == "second";
      },
      10s));
  EXPECT_TRUE(firstDone);
  // After the pump above, the message dialog that is found is the second one.
  t::pressButton(GTK_DIALOG(t::findMessageDialog()), "OK");
  EXPECT_EQ(second.wait().Response, 0);
}

// The file chooser that GtkFileChooserNative shows here is GTK's own dialog:
// the driver (and the program's end-to-end test) depend on it.
TEST_F(DialogsTest, AnswerNextSaveDialogDrivesTheDialogFromTheLoop) {
  // Starts as "not run" so the check fails if the driver never reports; the driver reports "" when
  // it succeeded.
  std::string driverError = "not run";
  t::answerNextSaveDialog(dir_ + "/auto.png", [&driverError](const std::string& e) { driverError = e; });
  Answer<std::string> answer;
  dialogs_->ShowSaveDialog(nullptr, {}, answer.callback());
  EXPECT_EQ(answer.wait(), dir_ + "/auto.png");
  EXPECT_EQ(driverError, "");

  // An empty path makes the driver cancel the next save dialog, which completes with an empty
  // path.
  t::answerNextSaveDialog("", [&driverError](const std::string& e) { driverError = e; });
  Answer<std::string> cancelled;
  dialogs_->ShowSaveDialog(nullptr, {}, cancelled.callback());
  EXPECT_EQ(cancelled.wait(), "");
  EXPECT_EQ(driverError, "");
}

}  // namespace
}  // namespace wexa::gtk
