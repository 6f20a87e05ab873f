// A backend window for services tests: a real GtkWindow (what Handle()
// returns) without a web view. The operations that the services use act on
// the GtkWindow and are recorded; the others do nothing.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk::testing {

// A platform::Window for services tests. Show, ShowInactive, Hide and Focus act on a real
// GtkWindow and append their names to calls in order. The remaining operations do nothing or
// return fixed values, and the asynchronous ones complete at once with empty results.
class TestWindow final : public platform::Window {
 public:
  // gtk_window_new gives a toplevel that GTK itself holds, and the extra reference keeps the
  // object valid until the destructor. The default size of 320 by 200 gives dialogs that are
  // parented to it a real window to sit over.
  explicit TestWindow(const char* title = "test window") : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    g_object_ref(window_);
    gtk_window_set_title(window_, title);
    gtk_window_set_default_size(window_, 320, 200);
  }
  // Destroys the widget first, then drops the reference taken in the constructor.
  ~TestWindow() override {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  // Copying is deleted, because each copy would destroy and unref the same window_.
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  GtkWindow* gtk() const { return window_; }
  // Public so that tests can read or clear it. Only the four visibility and focus methods above
  // append to it, each with its own name.
  std::vector<std::string> calls;

  void Show() override {
    calls.emplace_back("Show");
    gtk_widget_show(GTK_WIDGET(window_));
  }
  void ShowInactive() override {
    calls.emplace_back("ShowInactive");
    // Turning off focus on map is what sets this apart from Show. The flag stays set on the window
    // for later shows.
    gtk_window_set_focus_on_map(window_, FALSE);
    gtk_widget_show(GTK_WIDGET(window_));
  }
  void Hide() override {
    calls.emplace_back("Hide");
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  // Asks GTK rather than the recorded calls, so a hide done by GTK or by a service directly is
  // also seen.
  bool IsVisible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void Focus() override {
    calls.emplace_back("Focus");
    gtk_window_present(window_);
  }
  // The GtkWindow pointer as an integer. NativeWindow::create casts a parent's handle back to a
  // widget and checks that it is a GtkWindow.
  std::uintptr_t Handle() override { return reinterpret_cast<std::uintptr_t>(window_); }

  void Blur() override {}
  bool IsFocused() override { return false; }
  void Close() override {}
  void Minimize() override {}
  bool IsMinimized() override { return false; }
  void Maximize() override {}
  void Unmaximize() override {}
  bool IsMaximized() override { return false; }
  void Restore() override {}
  void SetFullScreen(bool) override {}
  bool IsFullScreen() override { return false; }
  void Center() override {}
  platform::Rect Bounds() override { return {}; }
  void SetBounds(const platform::Rect&) override {}
  platform::Rect ContentBounds() override { return {}; }
  void SetContentBounds(const platform::Rect&) override {}
  void SetMinimumSize(const platform::Size&) override {}
  void SetMaximumSize(const platform::Size&) override {}
  void SetResizable(bool) override {}
  bool IsResizable() override { return true; }
  void SetMovable(bool) override {}
  bool IsMovable() override { return true; }
  void SetMinimizable(bool) override {}
  bool IsMinimizable() override { return true; }
  void SetMaximizable(bool) override {}
  bool IsMaximizable() override { return true; }
  void SetClosable(bool) override {}
  bool IsClosable() override { return true; }
  void SetAlwaysOnTop(bool) override {}
  bool IsAlwaysOnTop() override { return false; }
  void SetHasShadow(bool) override {}
  bool HasShadow() override { return true; }
  void SetTitle(const std::string&) override {}
  // Reads GTK's title, so it stays the constructor's title, because SetTitle here does nothing.
  std::string Title() override { return gtk_window_get_title(window_); }
  void SetBackgroundColor(const platform::Color&) override {}
  void SetOpacity(double) override {}
  // Opacity and zoom report 1, the neutral value, while their setters do nothing.
  double Opacity() override { return 1; }
  void SetVibrancy(const std::string&) override {}
  Result<void> SetIcon(const platform::Bytes&) override { return {}; }
  void SetProgressBar(const std::string&, double) override {}
  void FlashFrame(bool) override {}
  void SetSkipTaskbar(bool) override {}
  void SetVisibleOnAllWorkspaces(bool) override {}
  void SetIgnoreMouseEvents(bool) override {}
  void SetContentProtection(bool) override {}
  void SetMenu(const platform::Menu*) override {}
  void SetAutoHideMenu(bool) override {}
  platform::TitleBar TitleBar() override { return {}; }
  void StartDrag() override {}
  void TitleBarDoubleClicked() override {}
  void LoadURL(const std::string&) override {}
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void Reload(bool) override {}
  void StopLoading() override {}
  void GoBack() override {}
  void GoForward() override {}
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  bool IsLoading() override { return false; }
  std::string URL() override { return {}; }
  void SetUserAgent(const std::string&) override {}
  std::string UserAgent() override { return {}; }
  void SetZoom(double) override {}
  double Zoom() override { return 1; }
  void Eval(const std::string&) override {}
  // Calls done before returning, with an empty string, so a caller's completion runs
  // synchronously.
  void CallAsyncFunction(const std::string&, std::function<void(Result<std::string>)> done) override {
    done(std::string());
  }
  // Both capture and PDF hand back an empty byte vector at once.
  void CapturePage(std::function<void(Result<platform::Bytes>)> done) override { done(platform::Bytes{}); }
  void PrintToPDF(const platform::PDFOptions&, std::function<void(Result<platform::Bytes>)> done) override {
    done(platform::Bytes{});
  }
  void Print() override {}
  void OpenDevTools() override {}
  void CloseDevTools() override {}
  bool IsDevToolsOpened() override { return false; }
  // There is no web view behind this window: the handle is 0 and the surface is null.
  std::uintptr_t WebViewHandle() override { return 0; }
  platform::Surface* Surface() override { return nullptr; }
  std::vector<std::string> DroppedFiles() override { return {}; }

 private:
  GtkWindow* window_;
};

}  // namespace wexa::gtk::testing
