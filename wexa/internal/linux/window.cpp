/*
 * Implements the backend window on GTK and WebKitGTK: a GtkWindow holding a vertical box, an
 * optional menu bar above a WebKitWebView. It maps the platform::Window calls onto GTK and WebKit,
 * and reports events to a platform::WindowHandler. create() runs after a shared_ptr owns the
 * object. It builds the widgets and connects every signal with a heap weak_ptr as the data, which
 * from() turns back into the window only while it is open. Script, capture and PDF calls park a
 * failure callback in pending_, and their completions claim it through takePending. destroy() is
 * the closing path, and the destructor releases the rest.
 */
#include "wexa/internal/linux/window.hpp"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "wexa/http.hpp"
#include "wexa/internal/bridge/bridge.hpp"
#include "wexa/internal/linux/menu.hpp"
#include "wexa/internal/linux/scheme.hpp"

namespace wexa::gtk {

namespace {

// The origin of a URL: scheme://host[:port]; the URL itself when it does not
// parse.
std::string originOf(const std::string& url) {
  GUri* u = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (u == nullptr) return url;
  std::string out = std::string(g_uri_get_scheme(u)) + "://" + (g_uri_get_host(u) ? g_uri_get_host(u) : "");
  if (g_uri_get_port(u) > 0) out += ":" + std::to_string(g_uri_get_port(u));
  g_uri_unref(u);
  return out;
}

// Gives "" for a string that has no scheme, such as a plain path.
std::string schemeOf(const std::string& url) {
  const char* s = g_uri_peek_scheme(url.c_str());
  return s != nullptr ? s : "";
}

// Each channel goes from 0–255 to 0–1: 255 becomes 1.0 and 128 becomes about 0.502.
GdkRGBA rgba(const platform::Color& c) {
  return GdkRGBA{c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0};
}

// Heap user data for one WebKit asynchronous call: the window held weakly, the pending id and the
// completion. The C callback adopts it into a unique_ptr and frees it.
template <typename F>
struct Callback {
  std::weak_ptr<NativeWindow> window;
  int id = 0;
  F done;
};

}  // namespace

std::string exceptionDescription(const std::string& message) {
  // "<source>:<line>: <description>"; the source may be empty or contain
  // colons of its own (a URL), so look for the first ":<digits>: ".
  for (std::size_t i = message.find(':'); i != std::string::npos; i = message.find(':', i + 1)) {
    std::size_t j = i + 1;
    while (j < message.size() && message[j] >= '0' && message[j] <= '9') ++j;
    // j > i + 1 requires at least one digit, and j + 1 < size keeps message[j + 1] within the
    // string.
    if (j > i + 1 && j + 1 < message.size() && message[j] == ':' && message[j + 1] == ' ') {
      return message.substr(j + 2);
    }
  }
  return message;
}

// ---------------------------------------------------------------- life

NativeWindow::NativeWindow(Backend& backend, const platform::WindowOptions& options,
                           platform::WindowHandler& handler)
    : backend_(backend), options_(options), handler_(handler) {}

// This teardown runs only when destroy() never did: it marks the window closed, disconnects this
// window's handlers, destroys the widget and lets the backend forget the window. content_ and
// weak_ are released in both paths.
NativeWindow::~NativeWindow() {
  if (!closed_) {
    // The framework always closes first; if not, no report may reach a
    // handler that is going away.
    closed_ = true;
    abandonOpenings();
    if (menu_ != nullptr) menu_->close();
    if (window_ != nullptr) {
      // Every handler was connected with weak_ as its data, so disconnecting by that data removes
      // exactly this window's handlers before the widget goes.
      g_signal_handlers_disconnect_by_data(window_, weak_);
      if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, weak_);
      if (content_ != nullptr) g_signal_handlers_disconnect_by_data(content_, weak_);
      gtk_widget_destroy(window_);
    }
    backend_.forget(this);
  }
  // create() holds the content manager's reference from webkit_user_content_manager_new, and
  // destroy() leaves it, so it is dropped here.
  if (content_ != nullptr) g_object_unref(content_);
  // weak_ is deleted last, after every handler that could receive it has been disconnected.
  delete weak_;
}

namespace {
// Every signal handler starts here. It gets null once the window has been freed or closed, so late
// reports from GTK or WebKit do nothing.
NativeWindow* from(gpointer data) {
  auto* weak = static_cast<std::weak_ptr<NativeWindow>*>(data);
  auto strong = weak->lock();
  if (!strong || strong->closed()) return nullptr;
  return strong.get();  // owned by the framework for the whole callback
}
}  // namespace

// weak_from_this only works once a shared_ptr owns the object, which is why this is a separate
// step after construction. weak_ is created first because it is the data that connectSignals hands
// to every handler.
Result<void> NativeWindow::create() {
  weak_ = new std::weak_ptr<NativeWindow>(weak_from_this());
  const auto& o = options_;
  movable_ = o.Movable;
  closable_ = o.Closable;
  minimizable_ = o.Minimizable;
  maximizable_ = o.Maximizable;
  resizable_ = o.Resizable;
  fullscreenable_ = o.Fullscreenable;
  shadow_ = o.HasShadow;
  min_ = o.MinSize;
  max_ = o.MaxSize;
  // Only framed windows can hide a title bar, so a frameless window never gets one, whatever
  // TitleBarStyle says.
  hiddenTitleBar_ = !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return fail("wexa: cannot create a window");
  gtk_window_set_title(GTK_WINDOW(window_), o.Title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), o.Resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), !o.Frameless);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), o.Focusable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), o.SkipTaskbar);
  gtk_window_set_deletable(GTK_WINDOW(window_), o.Closable);
  if (hiddenTitleBar_) {
    // Client-side decorations with a title bar that is never shown: GTK
    // keeps its resize border, the page draws the title bar, and its drag
    // regions move the window (StartDrag).
    gtk_window_set_titlebar(GTK_WINDOW(window_), gtk_label_new(""));
  }
  // An RGBA visual, when the screen offers one, lets the window's pixels be see-through. Being
  // app-paintable stops GTK from painting the theme background under the page.
  if (o.Transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  // The parent's handle is cast back to a widget and used only if it is a GtkWindow. Modal takes
  // effect only together with a valid parent.
  if (o.Parent != nullptr) {
    auto* parent = reinterpret_cast<GtkWidget*>(o.Parent->Handle());
    if (parent != nullptr && GTK_IS_WINDOW(parent)) {
      gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent));
      if (o.Modal) gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    }
  }

  // The web view: its own content manager (scripts and the message port),
  // the process's shared web context.
  WebKitWebContext* context = backend_.webContext();
  // "wexa" is registered for every window, followed by the window's own schemes. serves() accepts
  // exactly this set.
  backend_.registerScheme("wexa");
  for (const auto& s : o.Schemes) backend_.registerScheme(s);
  content_ = webkit_user_content_manager_new();
  for (const auto& script : o.UserScripts) {
    WebKitUserScript* us = webkit_user_script_new(
        script.Source.c_str(),
        script.AllFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        script.AtDocumentEnd ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, us);
    webkit_user_script_unref(us);
  }
  // Pages post through the handler named "wexa", and onScriptMessage receives the posts through
  // the signal detail "::wexa".
  webkit_user_content_manager_register_script_message_handler(content_, "wexa");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, o.DevTools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  if (!o.UserAgent.empty()) webkit_settings_set_user_agent(settings, o.UserAgent.c_str());
  // When the backend draws without GL, the engine is told never to use hardware acceleration.
  if (backend_.drawsWithoutGL()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  // The view was given the settings at construction, so this function's reference is dropped here.
  g_object_unref(settings);
  // The menu bar, when there is one, above the web view.
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // pack_end puts the view at the bottom with all the spare space. WindowMenu is given the box for
  // a bar above it.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(box_);
  menu_ = std::make_unique<WindowMenu>(*this, box_);
  menu_->applicationMenuChanged();

  // Placement, by the frame unless the sizes are the content's
  // (window_frame.cpp): the window manager tells the frame it will add
  // before the window is shown, when it can.
  gtk_widget_add_events(window_, GDK_PROPERTY_CHANGE_MASK);
  // Realising before the window is shown creates the GdkWindow, which applyFunctions and the
  // frame-extents request both need.
  gtk_widget_realize(window_);
  applyFunctions();
  // Windows without a server-side frame skip the request, so decoration_ and wm_ are left as they
  // were.
  if (!o.Frameless && !hiddenTitleBar_) {
    if (auto extents = requestFrameExtents()) {
      decoration_ = wm_ = *extents;
      decoration_.top += menuBarHeight();  // the bar is inside the frame
    }
  }
  // Sizes below 1 are raised to 1, so a request for 0 by 0 gives a 1 by 1 window.
  platform::Rect bounds{o.X, o.Y, std::max(o.Width, 1), std::max(o.Height, 1)};
  if (o.Center) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // When no monitor is marked primary, the first monitor is used. With no monitor at all, the
    // requested position is kept.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle work;
      gdk_monitor_get_workarea(monitor, &work);
      // With UseContentSize, the frame is added so that the whole framed window is centred. For
      // example, a work area 1920 wide at x 0, a width of 800 and side frames of 4 and 4 give X =
      // (1920 − 800 − 8) / 2 = 556.
      const int dw = o.UseContentSize ? decoration_.left + decoration_.right : 0;
      const int dh = o.UseContentSize ? decoration_.top + decoration_.bottom : 0;
      bounds.X = work.x + (work.width - bounds.Width - dw) / 2;
      bounds.Y = work.y + (work.height - bounds.Height - dh) / 2;
    }
  }
  // The position is always the frame's.
  place(bounds, false, o.UseContentSize);
  applyGeometryHints();

  // The colour is applied while the page is still empty, so the first paint already uses it.
  background_ = o.BackgroundColor;
  applyBackground();
  applyShadow();
  if (hiddenTitleBar_) {
    // Pages know the hidden title bar before their own scripts run; later
    // changes arrive as "wexa:title-bar" events.
    const platform::TitleBar bar = TitleBar();
    // The bar's height and end margins go to the script as doubles, together with the starting
    // zoom.
    const std::string source = bridge::TitleBarScript({static_cast<double>(bar.Height), static_cast<double>(bar.Left),
                                                       static_cast<double>(bar.Right)},
                                                      o.Zoom);
    WebKitUserScript* us = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, us);
    webkit_user_script_unref(us);
  }
  // 0 and 1 both leave the view's own zoom in place. Only other positive values are applied.
  if (o.Zoom > 0 && o.Zoom != 1) SetZoom(o.Zoom);
  if (o.AlwaysOnTop) SetAlwaysOnTop(true);
  // Only values strictly between 0 and 1 change the opacity. Both 0 and 1 leave the window opaque.
  if (o.Opacity > 0 && o.Opacity < 1) SetOpacity(o.Opacity);
  // Full screen takes precedence over Maximized. Maximized is only noted here, because the window
  // is not visible yet, and Show applies it.
  if (o.FullScreen) {
    SetFullScreen(true);
  } else if (o.Maximized) {
    showMaximized_ = true;
  }
  // The signals are connected last, so nothing that create does (realise, placement, zoom) reaches
  // the handler.
  connectSignals();
  return {};
}

// Every connection uses weak_ as its data, which lets destroy() and the destructor disconnect
// exactly these by that data.
void NativeWindow::connectSignals() {
  gpointer d = weak_;
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), d);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), d);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), d);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), d);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(onFocusOut), d);
  g_signal_connect(window_, "realize", G_CALLBACK(onRealize), d);
  g_signal_connect(window_, "map-event", G_CALLBACK(onMap), d);
  g_signal_connect(window_, "property-notify-event", G_CALLBACK(onProperty), d);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(onEnterFullScreen), d);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(onAllocate), d);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), d);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), d);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), d);
  g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), d);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), d);
  g_signal_connect(view_, "close", G_CALLBACK(onClose), d);
  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermission), d);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), d);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragData), d);
  g_signal_connect(content_, "script-message-received::wexa", G_CALLBACK(onScriptMessage), d);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  g_signal_connect(inspector, "bring-to-front", G_CALLBACK(onInspectorOpened), d);
  g_signal_connect(inspector, "closed", G_CALLBACK(onInspectorClosed), d);
}

// closed_ makes a second Close do nothing.
void NativeWindow::Close() {
  if (closed_) return;
  destroy();
}

// closed_ is set before anything else, so that from() refuses every callback fired while the
// window is torn down. window_ and view_ are cleared before the widget is destroyed.
// handler_.Closed() comes last, after all state has been released.
void NativeWindow::destroy() {
  closed_ = true;
  backend_.launcher().Forget(this);
  // Late reports from GTK or WebKit must find nothing.
  g_signal_handlers_disconnect_by_data(window_, weak_);
  g_signal_handlers_disconnect_by_data(view_, weak_);
  g_signal_handlers_disconnect_by_data(content_, weak_);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), weak_);
  // Calls still outstanding fail now; their completions find no entry.
  auto pending = std::move(pending_);
  pending_.clear();
  // The callbacks run from a moved-out copy with pending_ already empty, so a completion that
  // arrives afterwards finds no entry and reports nothing.
  for (auto& [id, failIt] : pending) failIt(Error(errWindowDestroyed));
  abandonOpenings();
  menu_->close();
  // responses_ is emptied first. Each scheme response that is still alive is then told that the
  // window has closed.
  for (const auto& weak : std::exchange(responses_, {})) {
    if (auto r = weak.lock()) r->windowClosed();
  }
  webkit_user_content_manager_unregister_script_message_handler(content_, "wexa");
  GtkWidget* w = window_;
  window_ = nullptr;
  view_ = nullptr;
  backend_.forget(this);
  gtk_widget_destroy(w);
  handler_.Closed();
}

// Ids start at 1 and increase with each call. The failure callback stays in the map until
// takePending or destroy() removes it.
int NativeWindow::addPending(Pending failIt) {
  const int id = ++nextCall_;
  pending_.emplace(id, std::move(failIt));
  return id;
}

// This is true at most once for each id. Whichever of the completion or destroy() comes first
// takes the entry, and the other finds nothing.
bool NativeWindow::takePending(int id) { return pending_.erase(id) > 0; }

// ---------------------------------------------------------------- window events

gboolean NativeWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return TRUE;
  // keep holds a strong reference, so ShouldClose or destroy() cannot free the window in the
  // middle of this callback.
  auto keep = w->shared_from_this();
  // The window is destroyed only when the handler agrees and did not already close it during
  // ShouldClose.
  if (w->handler_.ShouldClose() && !w->closed_) w->destroy();
  return TRUE;  // the window is destroyed by destroy(), never by GTK itself
}

gboolean NativeWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  if (NativeWindow* w = from(data)) {
    auto keep = w->shared_from_this();
    // Every configure event measures the window again. FALSE lets GTK go on with its own handling.
    w->measure();
  }
  return FALSE;
}

gboolean NativeWindow::onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return FALSE;
  auto keep = w->shared_from_this();
  const auto s = e->new_window_state;
  const auto changed = e->changed_mask;
  // The handler calls below may close the window. From here on, each section checks closed_ before
  // it touches GTK or menu_ again.
  if (changed & GDK_WINDOW_STATE_FULLSCREEN) {
    w->fullScreen_ = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (w->fullScreen_ && !w->fullscreenable_) {
      // Full screen asked by someone else (the window manager's keys).
      gtk_window_unfullscreen(GTK_WINDOW(w->window_));
    }
    // The full-screen state is reported even when the window is about to be taken out of it again
    // because it may not be full screen.
    if (w->fullScreen_) {
      w->handler_.EnteredFullScreen();
    } else {
      w->handler_.LeftFullScreen();
    }
    // The hidden title bar is not there in full screen, nor the menu bar.
    if (w->hiddenTitleBar_ && !w->closed_) w->handler_.TitleBarChanged();
    if (!w->closed_) w->menu_->attach();
  }
  if (w->closed_) return FALSE;
  if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
    w->maximized_ = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (w->maximized_) {
      w->handler_.Maximized();
    } else {
      w->handler_.Unmaximized();
    }
  }
  if (w->closed_) return FALSE;
  // Reached whether the change came from this program or from the window manager. Either way, the
  // pending request flag is cleared.
  if (changed & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    // The request is answered; back in the normal state, a place asked for
    // before it is applied now.
    w->zoomRequested_ = false;
    w->measure();
  }
  if (w->closed_) return FALSE;
  if (changed & GDK_WINDOW_STATE_ICONIFIED) {
    w->minimized_ = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (w->minimized_) {
      w->handler_.Minimized();
    } else {
      w->handler_.Restored();
    }
  }
  // focused_ is updated both here and by the focus events. IsFocused also asks GTK.
  if (changed & GDK_WINDOW_STATE_FOCUSED) w->focused_ = (s & GDK_WINDOW_STATE_FOCUSED) != 0;
  return FALSE;
}

gboolean NativeWindow::onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  if (NativeWindow* w = from(data)) {
    w->focused_ = true;
    w->handler_.Focused();
  }
  return FALSE;
}

gboolean NativeWindow::onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  if (NativeWindow* w = from(data)) {
    w->focused_ = false;
    w->handler_.Blurred();
  }
  return FALSE;
}

void NativeWindow::onRealize(GtkWidget*, gpointer data) {
  // The functions hint needs a GdkWindow, which only exists after the window is realised.
  if (NativeWindow* w = from(data)) w->applyFunctions();
}

// The page asking for full screen (the Fullscreen API): the window stays as
// it is when it may not be full screen (the page's element fills the view).
gboolean NativeWindow::onEnterFullScreen(WebKitWebView*, gpointer data) {
  NativeWindow* w = from(data);
  // TRUE tells WebKit that the request is handled, so the window does not go full screen. When the
  // window is gone, WebKit's own handling runs.
  return w != nullptr && !w->fullscreenable_ ? TRUE : FALSE;
}

// ---------------------------------------------------------------- web view events

void NativeWindow::onTitle(GObject*, GParamSpec*, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return;
  const gchar* title = webkit_web_view_get_title(w->view_);
  // A page without a title is reported as "".
  w->handler_.TitleChanged(title != nullptr ? title : "");
}

void NativeWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;  // only strings are messages
  // keep holds the window alive while the handler runs, because the handler may close it.
  auto keep = w->shared_from_this();
  w->handler_.Message(takeString(jsc_value_to_string(value)));
}

void NativeWindow::onClose(WebKitWebView*, gpointer data) {
  if (NativeWindow* w = from(data)) w->handler_.ClosedByPage();
}

gboolean NativeWindow::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return FALSE;
  // The request type decides the kinds. A media request can name both the microphone and the
  // camera, while other types are left to the engine.
  std::vector<std::string> kinds;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    kinds.emplace_back("geolocation");
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    kinds.emplace_back("notifications");
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(um)) kinds.emplace_back("microphone");
    if (webkit_user_media_permission_is_for_video_device(um)) kinds.emplace_back("camera");
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    kinds.emplace_back("clipboard-read");
  }
  if (kinds.empty()) return FALSE;  // the engine's default
  const gchar* uri = webkit_web_view_get_uri(w->view_);
  auto keep = w->shared_from_this();
  // The permission is asked for the current page's origin, or "" when the view has no URI. TRUE
  // tells WebKit that the request has been answered.
  if (w->handler_.PermissionRequested(kinds, originOf(uri != nullptr ? uri : ""))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void NativeWindow::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return;
  // A terminated web process ends any load in progress.
  w->loading_ = false;
  // Crashes and exceeding the memory limit have their own names; any other reason is reported as
  // "killed".
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      w->handler_.RenderProcessGone("crashed");
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      w->handler_.RenderProcessGone("oom");
      break;
    default:
      w->handler_.RenderProcessGone("killed");
      break;
  }
}

void NativeWindow::onDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                              gpointer self) {
  NativeWindow* w = from(self);
  if (w == nullptr || data == nullptr) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    // URIs that are not local files give null and are dropped.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) paths.push_back(takeString(path));
  }
  g_strfreev(uris);
  // The page's drop message follows; it asks for these.
  if (!paths.empty()) w->dropped_ = std::move(paths);
}

void NativeWindow::onInspectorOpened(WebKitWebInspector*, gpointer data) {
  if (NativeWindow* w = from(data)) w->devToolsOpen_ = true;
}

void NativeWindow::onInspectorClosed(WebKitWebInspector*, gpointer data) {
  if (NativeWindow* w = from(data)) w->devToolsOpen_ = false;
}

// Hands the paths over once and leaves the list empty, so a second call gets nothing until the
// next drop.
std::vector<std::string> NativeWindow::DroppedFiles() { return std::exchange(dropped_, {}); }

// ---------------------------------------------------------------- schemes and downloads

bool NativeWindow::serves(const std::string& scheme) const {
  // "wexa" is always served; any other scheme only when this window's options list it.
  if (scheme == "wexa") return true;
  return std::find(options_.Schemes.begin(), options_.Schemes.end(), scheme) != options_.Schemes.end();
}

void NativeWindow::schemeRequest(WebKitURISchemeRequest* request) {
  const std::string url = webkit_uri_scheme_request_get_uri(request);
  const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  // A scheme that this window does not serve is finished with a not-found error and never reaches
  // the handler.
  if (!serves(scheme)) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "wexa: the scheme %s is not served by this window",
                            scheme.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const bool document = isNavigating(url);
  auto response = std::make_shared<SchemeResponse>(weak_from_this(), request, url, document);
  // Expired entries are pruned on each request, so responses_ only grows with live responses.
  std::erase_if(responses_, [](const std::weak_ptr<SchemeResponse>& r) { return r.expired(); });
  responses_.push_back(response);

  platform::SchemeRequest req;
  req.Context = response->context();
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  req.Method = method != nullptr ? method : "GET";
  req.URL = url;
  // Header names are put into canonical form. Repeated headers keep all of their values, in order,
  // under one key.
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          (*static_cast<platform::Header*>(out))[http::CanonicalHeaderKey(name)].emplace_back(value);
        },
        &req.Headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    // Read as the handler goes, never here in one go.
    auto streamed = RequestBody::start(body);
    g_object_unref(body);
    response->attachBody(streamed);
    req.RequestBody = std::move(streamed);
  }
  // The response object answers the request, and the window keeps only a weak reference to it.
  req.Responder = response;
  handler_.SchemeRequest(std::move(req));
}

void NativeWindow::downloadStarted(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string url = request != nullptr ? webkit_uri_request_get_uri(request) : "";
  // A download from a served scheme is cancelled and handed to the handler as a SchemeDownload
  // instead.
  if (serves(schemeOf(url))) {
    // The framework fetches custom-scheme downloads through the scheme.
    webkit_download_cancel(download);
    handler_.SchemeDownload(url);
    return;
  }
  struct State {
    std::weak_ptr<NativeWindow> window;
    std::string url;
    std::string path;
    bool failed = false;
  };
  // One State is shared by the three handlers. The destroy notify attached to the "finished"
  // connection deletes it when that handler is disconnected.
  auto* state = new State{weak_from_this(), url, {}, false};
  g_signal_connect_data(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        auto w = s->window.lock();
        // If the window has closed by the time a destination is needed, the download is cancelled.
        if (!w || w->closed()) {
          webkit_download_cancel(d);
          return TRUE;
        }
        s->path = w->handler().DownloadStarted(s->url, suggested != nullptr ? suggested : "");
        // An empty path from the handler refuses the download. path stays empty, which the other
        // two handlers treat as refused.
        if (s->path.empty()) {
          webkit_download_cancel(d);
          return TRUE;
        }
        // Removing any existing file and allowing overwrite makes the download land at exactly the
        // chosen path.
        g_remove(s->path.c_str());
        webkit_download_set_allow_overwrite(d, TRUE);
        webkit_download_set_destination(d, s->path.c_str());
        return TRUE;
      }),
      state, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      download, "failed",
      G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
        auto* s = static_cast<State*>(data);
        // failed is set even when the download was refused, so "finished", if it follows, reports
        // nothing.
        s->failed = true;
        if (s->path.empty()) return;  // refused: nothing to report
        if (auto w = s->window.lock(); w && !w->closed()) {
          w->handler().DownloadFinished(s->url, s->path,
                                        Error(std::string("wexa: download interrupted (") +
                                              (error != nullptr ? error->message : "unknown") + ")"));
        }
      }),
      state, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      download, "finished",
      G_CALLBACK(+[](WebKitDownload*, gpointer data) {
        auto* s = static_cast<State*>(data);
        // Only a download with a destination that did not fail is reported as finished without an
        // error.
        if (s->failed || s->path.empty()) return;
        if (auto w = s->window.lock(); w && !w->closed()) w->handler().DownloadFinished(s->url, s->path, std::nullopt);
      }),
      state, [](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
}

// ---------------------------------------------------------------- visibility and state

void NativeWindow::Show() {
  if (closed_) return;
  // The request flag is set before the window maps, so the state change that the maximize below
  // causes is taken as answering it.
  if (showMaximized_) zoomRequested_ = true;
  gtk_widget_show(window_);
  if (showMaximized_) {
    showMaximized_ = false;
    gtk_window_maximize(GTK_WINDOW(window_));
  }
  // present raises the window and asks for focus, which ShowInactive leaves out.
  gtk_window_present(GTK_WINDOW(window_));
}

void NativeWindow::ShowInactive() {
  if (closed_) return;
  // Focus on map is turned off only for this show and turned back on right after.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  if (showMaximized_) zoomRequested_ = true;
  gtk_widget_show(window_);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
  if (showMaximized_) {
    showMaximized_ = false;
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void NativeWindow::Hide() {
  if (closed_) return;
  gtk_widget_hide(window_);
}

bool NativeWindow::IsVisible() { return !closed_ && gtk_widget_get_visible(window_); }

void NativeWindow::Focus() {
  if (closed_) return;
  if (minimized_) gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
  // After the toplevel is presented, the web view takes the keyboard focus.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void NativeWindow::Blur() {
  if (closed_) return;
  // Hand the focus to the next window of this program, if there is one.
  for (platform::Window* other : backend_.openWindows()) {
    auto* o = static_cast<NativeWindow*>(other);
    // The first other visible window of this backend is presented. If there is none, the focus
    // stays where it is.
    if (o != this && o->IsVisible()) {
      gtk_window_present(GTK_WINDOW(o->window_));
      return;
    }
  }
}

bool NativeWindow::IsFocused() {
  // The flag from the window-state and focus events is combined with GTK's two views of the focus,
  // and any one of them is enough.
  return !closed_ && (focused_ || gtk_window_has_toplevel_focus(GTK_WINDOW(window_)) || gtk_window_is_active(GTK_WINDOW(window_)));
}

void NativeWindow::Minimize() {
  if (!closed_) gtk_window_iconify(GTK_WINDOW(window_));
}

bool NativeWindow::IsMinimized() { return minimized_; }

void NativeWindow::Maximize() {
  if (closed_) return;
  // A hidden window only notes the request, and Show maximizes it when it appears.
  if (!gtk_widget_get_visible(window_)) {
    showMaximized_ = true;
    return;
  }
  zoomRequested_ = true;
  gtk_window_maximize(GTK_WINDOW(window_));
}

void NativeWindow::Unmaximize() {
  if (closed_) return;
  // A maximize that is still waiting for Show is simply dropped.
  if (showMaximized_) {
    showMaximized_ = false;
    return;
  }
  gtk_window_unmaximize(GTK_WINDOW(window_));
}

bool NativeWindow::IsMaximized() {
  // A window that is waiting to appear maximized already counts as maximized.
  return showMaximized_ || (!closed_ && (maximized_ || gtk_window_is_maximized(GTK_WINDOW(window_))));
}

void NativeWindow::Restore() {
  if (closed_) return;
  if (minimized_) gtk_window_deiconify(GTK_WINDOW(window_));
  if (fullScreen_) gtk_window_unfullscreen(GTK_WINDOW(window_));
  if (maximized_) gtk_window_unmaximize(GTK_WINDOW(window_));
}

void NativeWindow::SetFullScreen(bool on) {
  if (closed_) return;
  // Asking for full screen on a window that may not be full screen does nothing. Leaving full
  // screen is always allowed.
  if (on && !fullscreenable_) return;
  if (on) {
    zoomRequested_ = true;
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
}

bool NativeWindow::IsFullScreen() { return fullScreen_; }

void NativeWindow::Center() {
  if (closed_ || !movable_) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // The monitor under the window is used first, then the primary monitor, then the first one.
  if (GdkWindow* gw = gtk_widget_get_window(window_)) monitor = gdk_display_get_monitor_at_window(display, gw);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  const platform::Rect b = Bounds();
  // For example, a work area at 0,0 of size 1920 by 1080 and bounds of 800 by 600 give a position
  // of (560, 240).
  place({work.x + (work.width - b.Width) / 2, work.y + (work.height - b.Height) / 2, b.Width, b.Height}, false, false);
}

// ---------------------------------------------------------------- capabilities

// GTK gives a window that may not be resized the size its content asks
// for: the web view asks for its size while the window is fixed.
void NativeWindow::SetResizable(bool on) {
  // The flag is stored even on a closed window, so IsResizable reports the last value set.
  resizable_ = on;
  if (closed_) return;
  if (on) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  } else {
    // Fixing the view's size request at the current content size keeps the window from shrinking
    // to the page's natural size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), content_rect_.Width, content_rect_.Height);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), on);
  applyFunctions();
}

bool NativeWindow::IsResizable() { return resizable_; }

void NativeWindow::SetMinimizable(bool on) {
  minimizable_ = on;
  applyFunctions();
}

void NativeWindow::SetMaximizable(bool on) {
  maximizable_ = on;
  applyFunctions();
}

void NativeWindow::SetClosable(bool on) {
  closable_ = on;
  if (!closed_) gtk_window_set_deletable(GTK_WINDOW(window_), on);
  applyFunctions();
}

void NativeWindow::SetMovable(bool on) {
  movable_ = on;
  applyFunctions();
}

// What the window manager offers (_MOTIF_WM_HINTS functions): a window
// that may not move offers no move, and the manager refuses to move it.
void NativeWindow::applyFunctions() {
  // Returns until the window is realised. onRealize calls it again once it is.
  if (closed_ || window_ == nullptr) return;
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw == nullptr) return;
  int f = 0;
  if (movable_) f |= GDK_FUNC_MOVE;
  if (resizable_) f |= GDK_FUNC_RESIZE;
  if (minimizable_) f |= GDK_FUNC_MINIMIZE;
  // Maximize is offered only if the window may also be resized. The same rule gates
  // TitleBarDoubleClicked.
  if (maximizable_ && resizable_) f |= GDK_FUNC_MAXIMIZE;
  if (closable_) f |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(f));
}

void NativeWindow::SetHasShadow(bool on) {
  shadow_ = on;
  applyShadow();
}

// GTK draws a shadow around client-side decorations when the desktop
// composites; windows without one carry the style class "wexa-no-shadow".
// Server-side frames are the window manager's, with its own shadows.
void NativeWindow::applyShadow() {
  if (closed_ || window_ == nullptr) return;
  // The CSS provider is created once per process and added for the whole default screen on the
  // first call. Each window then only toggles its own class.
  static GtkCssProvider* const provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, "window.wexa-no-shadow decoration { box-shadow: none; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return p;
  }();
  (void)provider;
  GtkStyleContext* style = gtk_widget_get_style_context(window_);
  if (shadow_) {
    gtk_style_context_remove_class(style, "wexa-no-shadow");
  } else {
    gtk_style_context_add_class(style, "wexa-no-shadow");
  }
}

void NativeWindow::SetAlwaysOnTop(bool on) {
  alwaysOnTop_ = on;
  if (!closed_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}

// ---------------------------------------------------------------- appearance

void NativeWindow::SetTitle(const std::string& title) {
  if (!closed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

std::string NativeWindow::Title() {
  if (closed_) return {};
  const gchar* t = gtk_window_get_title(GTK_WINDOW(window_));
  return t != nullptr ? t : "";
}

void NativeWindow::SetBackgroundColor(const platform::Color& c) {
  background_ = c;
  applyBackground();
}

// Transparent with the Transparent option or a colour whose alpha is 0;
// otherwise the colour made opaque, or white.
void NativeWindow::applyBackground() {
  if (closed_ || view_ == nullptr) return;
  // White is the fallback when the window is not transparent and no colour has been set.
  GdkRGBA color{1, 1, 1, 1};
  if (options_.Transparent || !options_.Vibrancy.empty()) {
    color = {0, 0, 0, 0};
  } else if (background_) {
    color = rgba(*background_);
    // Alpha is either 0 or 1. For example, an A of 128 gives the opaque colour, and an A of 0
    // gives a transparent background.
    color.alpha = background_->A == 0 ? 0 : 1;
  }
  webkit_web_view_set_background_color(view_, &color);
}

void NativeWindow::SetOpacity(double opacity) {
  // Out-of-range values are clamped, so 1.5 becomes 1 and −0.2 becomes 0.
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  if (!closed_) gtk_widget_set_opacity(window_, opacity_);
}

// No backdrop materials on this platform: the name is kept, and while one
// is set the page's background is transparent (what a transparent window on
// a compositing desktop shows through).
void NativeWindow::SetVibrancy(const std::string& material) {
  options_.Vibrancy = material;
  applyBackground();
}

Result<void> NativeWindow::SetIcon(const platform::Bytes& image) {
  if (closed_) return fail(errWindowDestroyed);
  // The stream reads image's bytes where they are, and it is released before this method returns.
  GInputStream* in = g_memory_input_stream_new_from_data(image.data(), static_cast<gssize>(image.size()), nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, &error);
  g_object_unref(in);
  // Bytes that GdkPixbuf cannot decode give an error that carries GDK's message.
  if (pixbuf == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown image format";
    if (error != nullptr) g_error_free(error);
    return fail("wexa: cannot read the icon: " + message);
  }
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  return {};
}

// Shown on the program's icon in the launcher (see launcher.hpp).
void NativeWindow::SetProgressBar(const std::string& state, double value) {
  if (!closed_) backend_.launcher().SetProgress(this, state, value);
}

void NativeWindow::FlashFrame(bool on) {
  if (closed_) return;
  gtk_window_set_urgency_hint(GTK_WINDOW(window_), on);
  backend_.launcher().SetUrgent(this, on);
}

void NativeWindow::SetSkipTaskbar(bool on) {
  if (!closed_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on);
}

void NativeWindow::SetVisibleOnAllWorkspaces(bool on) {
  if (closed_) return;
  if (on) {
    gtk_window_stick(GTK_WINDOW(window_));
  } else {
    gtk_window_unstick(GTK_WINDOW(window_));
  }
}

void NativeWindow::SetIgnoreMouseEvents(bool on) {
  if (closed_) return;
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw == nullptr) return;
  if (on) {
    // An empty input shape lets clicks pass through to whatever is below. A null region restores
    // input over the whole window.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
}

// X11 has no way to keep a window out of screen captures (any client may
// read the screen): nothing happens, as where the system lacks the feature.
void NativeWindow::SetContentProtection(bool) {}

// The bar and its keys are menu.cpp's.
void NativeWindow::SetMenu(const platform::Menu* menu) {
  menu_->set(menu);
}

void NativeWindow::SetAutoHideMenu(bool on) {
  menu_->setAutoHide(on);
}

// A hidden title bar: its height, while it is shown; GTK draws no buttons
// in it, so the page keeps nothing free at its ends.
platform::TitleBar NativeWindow::TitleBar() {
  if (closed_ || !hiddenTitleBar_ || fullScreen_) return {};
  // A height of 0 or less falls back to 32. No space is kept at either end.
  return {options_.TitleBarHeight > 0 ? options_.TitleBarHeight : 32, 0, 0};
}

void NativeWindow::StartDrag() {
  if (closed_ || !movable_) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  // The pointer's position on the screen, which the move drag starts from.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The drag uses button 1 and the current event's time.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
}

void NativeWindow::TitleBarDoubleClicked() {
  // A double click on the title bar toggles the maximized state. It maximizes only when the window
  // may be both maximized and resized.
  if (IsMaximized()) {
    Unmaximize();
  } else if (maximizable_ && resizable_) {
    Maximize();
  }
}

// ---------------------------------------------------------------- script

void NativeWindow::Eval(const std::string& script) {
  if (closed_) return;
  // Fire and forget: no result and no error comes back.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void NativeWindow::CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) {
  if (closed_) {
    done(fail(errWindowDestroyed));
    return;
  }
  using Done = std::function<void(Result<std::string>)>;
  // The completion is shared because either the failure parked in pending_ or the WebKit callback
  // may call it. takePending decides which one runs.
  auto shared = std::make_shared<Done>(std::move(done));
  auto* cb = new Callback<std::shared_ptr<Done>>{weak_from_this(), 0, shared};
  cb->id = addPending([shared](const Error& e) { (*shared)(fail(e)); });
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Callback<std::shared_ptr<Done>>> call(static_cast<Callback<std::shared_ptr<Done>>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto w = call->window.lock();
        // The call is live only if the window still exists and this callback is the first to claim
        // the id. Otherwise the result is released and nothing is reported.
        const bool live = w && w->takePending(call->id);
        if (!live) {
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          return;
        }
        if (value == nullptr) {
          // WebKit's message has its "source:line:" prefix removed by exceptionDescription.
          std::string message = error != nullptr ? exceptionDescription(error->message) : "wexa: evaluation failed";
          if (error != nullptr) g_error_free(error);
          (*call->done)(fail(std::move(message)));
          return;
        }
        std::string out;
        // A result that is not a string, such as undefined or a number, gives "".
        if (jsc_value_is_string(value)) out = takeString(jsc_value_to_string(value));
        g_object_unref(value);
        (*call->done)(std::move(out));
      },
      cb);
}

// ---------------------------------------------------------------- capture and print

void NativeWindow::CapturePage(std::function<void(Result<platform::Bytes>)> done) {
  if (closed_) {
    done(fail(errWindowDestroyed));
    return;
  }
  using Done = std::function<void(Result<platform::Bytes>)>;
  auto shared = std::make_shared<Done>(std::move(done));
  auto* cb = new Callback<std::shared_ptr<Done>>{weak_from_this(), 0, shared};
  cb->id = addPending([shared](const Error& e) { (*shared)(fail(e)); });
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Callback<std::shared_ptr<Done>>> call(static_cast<Callback<std::shared_ptr<Done>>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto w = call->window.lock();
        if (!w || !w->takePending(call->id)) {
          if (surface != nullptr) cairo_surface_destroy(surface);
          if (error != nullptr) g_error_free(error);
          return;
        }
        if (surface == nullptr) {
          std::string message = error != nullptr ? error->message : "no picture";
          if (error != nullptr) g_error_free(error);
          (*call->done)(fail("wexa: capturing the page: " + message));
          return;
        }
        platform::Bytes png;
        // The PNG encoder calls the lambda for each chunk, and each chunk is appended to png.
        const cairo_status_t st = cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* bytes, unsigned int length) -> cairo_status_t {
              auto* out = static_cast<platform::Bytes*>(closure);
              out->insert(out->end(), bytes, bytes + length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) {
          (*call->done)(fail(std::string("wexa: capturing the page: ") + cairo_status_to_string(st)));
          return;
        }
        (*call->done)(std::move(png));
      },
      cb);
}

void NativeWindow::PrintToPDF(const platform::PDFOptions& o, std::function<void(Result<platform::Bytes>)> done) {
  if (closed_) {
    done(fail(errWindowDestroyed));
    return;
  }
  gchar* path = nullptr;
  GError* error = nullptr;
  // g_file_open_tmp creates the file. Only its path is used, so the descriptor is closed at once.
  const gint fd = g_file_open_tmp("wexa-print-XXXXXX.pdf", &path, &error);
  if (fd < 0) {
    std::string message = error != nullptr ? error->message : "no temporary file";
    if (error != nullptr) g_error_free(error);
    done(fail("wexa: printing to PDF: " + message));
    return;
  }
  close(fd);
  const std::string file = takeString(path);

  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  // Sizes are inches, as the options give them; 0 leaves the default (US
  // letter, as the engine's own default).
  const double width = o.PageWidth > 0 ? o.PageWidth : 8.5;
  const double height = o.PageHeight > 0 ? o.PageHeight : 11;
  GtkPaperSize* paper = gtk_paper_size_new_custom("wexa", "wexa", width, height, GTK_UNIT_INCH);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_orientation(setup, o.Landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, o.MarginTop, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(setup, o.MarginRight, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(setup, o.MarginBottom, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(setup, o.MarginLeft, GTK_UNIT_INCH);
  gtk_paper_size_free(paper);

  WebKitSettings* ws = webkit_web_view_get_settings(view_);
  // The view's print-backgrounds setting is saved here and restored when the job finishes.
  const gboolean backgrounds = webkit_settings_get_print_backgrounds(ws);
  webkit_settings_set_print_backgrounds(ws, o.Background);

  WebKitPrintOperation* op = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(settings);
  g_object_unref(setup);

  using Done = std::function<void(Result<platform::Bytes>)>;
  struct Job {
    std::weak_ptr<NativeWindow> window;
    int id = 0;
    std::shared_ptr<Done> done;
    std::string file;
    std::string error;
    gboolean backgrounds = FALSE;
  };
  auto shared = std::make_shared<Done>(std::move(done));
  auto* job = new Job{weak_from_this(), 0, shared, file, {}, backgrounds};
  // The parked failure also removes the temporary file, because the "finished" handler will then
  // find no entry.
  job->id = addPending([shared, file](const Error& e) {
    g_remove(file.c_str());
    (*shared)(fail(e));
  });
  g_signal_connect_data(
      op, "failed",
      G_CALLBACK(+[](WebKitPrintOperation*, GError* failure, gpointer data) {
        // Only the message is recorded. "finished" follows and is where the job is reported.
        static_cast<Job*>(data)->error = failure != nullptr ? failure->message : "failed";
      }),
      job, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      op, "finished",
      G_CALLBACK(+[](WebKitPrintOperation* operation, gpointer data) {
        std::unique_ptr<Job> ended(static_cast<Job*>(data));
        auto w = ended->window.lock();
        const bool live = w && w->takePending(ended->id);
        // The saved setting is restored whenever the view still exists, even if the job itself is
        // no longer reported.
        if (w && !w->closed()) webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(w->view()), ended->backgrounds);
        if (!live) {
          g_remove(ended->file.c_str());
          g_object_unref(operation);
          return;
        }
        platform::Bytes bytes;
        if (ended->error.empty()) {
          std::ifstream in(ended->file, std::ios::binary);
          bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          // An empty output file counts as a failure rather than as an empty PDF.
          if (bytes.empty()) ended->error = "the printed document is empty";
        }
        g_remove(ended->file.c_str());
        g_object_unref(operation);
        if (!ended->error.empty()) {
          (*ended->done)(fail("wexa: printing to PDF: " + ended->error));
        } else {
          (*ended->done)(std::move(bytes));
        }
      }),
      job, nullptr, GConnectFlags(0));
  // Starts printing with no dialog. The Job is freed in the "finished" handler.
  webkit_print_operation_print(op);
}

void NativeWindow::Print() {
  if (closed_) return;
  WebKitPrintOperation* op = webkit_print_operation_new(view_);
  // The operation is released once the dialog call returns.
  webkit_print_operation_run_dialog(op, GTK_WINDOW(window_));
  g_object_unref(op);
}

// ---------------------------------------------------------------- developer tools

void NativeWindow::OpenDevTools() {
  // Does nothing unless the window was created with DevTools enabled.
  if (closed_ || !options_.DevTools) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
  devToolsOpen_ = true;
}

void NativeWindow::CloseDevTools() {
  if (closed_) return;
  webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
  devToolsOpen_ = false;
}

}  // namespace wexa::gtk
