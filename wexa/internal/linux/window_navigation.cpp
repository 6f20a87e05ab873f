// A native window's navigations: the decisions about them, the page-loading
// operations, and pages asking for new windows.
#include <libsoup/soup.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "wexa/internal/linux/window.hpp"

namespace wexa::gtk {

namespace {

// The window a signal was connected for, while it is open.
NativeWindow* from(gpointer data) {
  auto strong = static_cast<std::weak_ptr<NativeWindow>*>(data)->lock();
  if (!strong || strong->closed()) return nullptr;
  return strong.get();  // owned by the framework for the whole callback
}

}  // namespace

// ---------------------------------------------------------------- navigation events

// A navigation is asked about when its response arrives, not when it starts:
// WebKitGTK's navigation action does not say which frame it is for (2.50 has
// no such call, and its frame name is only a link's target), while the
// response decision does. What the start tells (a user gesture, a reload,
// the page's own load) is kept until then. A navigation refused there has
// already sent its request; one that never gets a response (within the
// document, or failing before any answer) is never asked.
gboolean NativeWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                      gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return FALSE;
  auto keep = w->shared_from_this();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      w->navigationAction(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      webkit_policy_decision_use(d);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Reaches the "create" signal, which asks the handler.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* target = webkit_navigation_action_get_frame_name(action);
      w->newWindowTarget_ = target != nullptr ? target : "";
      webkit_policy_decision_use(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return w->navigationResponse(d);
    default:
      return FALSE;
  }
}

void NativeWindow::navigationAction(WebKitNavigationPolicyDecision* d) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(d);
  Navigating n;
  n.url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  n.userInitiated = webkit_navigation_action_is_user_gesture(action) != 0;
  n.reload = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD;
  if (webkit_navigation_action_is_redirect(action) && !navigating_.empty()) {
    // A redirect goes on with what its navigation started with.
    n.reload = n.reload || navigating_.back().reload;
    n.programmatic = navigating_.back().programmatic;
  } else if (std::find(programmatic_.begin(), programmatic_.end(), n.url) != programmatic_.end()) {
    n.programmatic = true;
    programmatic_.clear();
  }
  navigating_.push_back(std::move(n));
  // Navigations that never get a response are forgotten eventually.
  while (navigating_.size() > 16) navigating_.pop_front();
}

gboolean NativeWindow::navigationResponse(WebKitPolicyDecision* d) {
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
  platform::Navigation nav;
  nav.URL = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
  nav.IsMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(rd) != 0;
  bool programmatic = false;
  for (auto it = navigating_.rbegin(); it != navigating_.rend(); ++it) {
    if (it->url != nav.URL) continue;
    nav.UserInitiated = it->userInitiated;
    nav.IsReload = it->reload;
    programmatic = it->programmatic;
    navigating_.erase(std::next(it).base());
    break;
  }
  if (!programmatic && !handler_.WillNavigate(nav)) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (closed_ || !nav.IsMainFrame) return closed_ ? TRUE : FALSE;
  loadFailed_ = false;
  handler_.NavigationStarted(nav.URL);
  if (closed_) return TRUE;
  if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
    webkit_policy_decision_download(d);
    return TRUE;
  }
  return FALSE;
}

bool NativeWindow::isNavigating(const std::string& url) const {
  return std::any_of(navigating_.begin(), navigating_.end(), [&](const Navigating& n) { return n.url == url; });
}

void NativeWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return;
  auto keep = w->shared_from_this();
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      w->loading_ = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const gchar* uri = webkit_web_view_get_uri(view);
      w->handler_.NavigationCommitted(uri != nullptr ? uri : "");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      w->loading_ = false;
      if (!w->loadFailed_) w->handler_.LoadFinished();
      w->loadFailed_ = false;
      break;
    default:
      break;
  }
}

gboolean NativeWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return FALSE;
  w->loadFailed_ = true;
  // A navigation replaced by another one, or stopped, is not a failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  w->handler_.LoadFailed(uri != nullptr ? uri : "", error != nullptr ? error->code : 0,
                         error != nullptr ? error->message : "navigation failed");
  return FALSE;
}

// ---------------------------------------------------------------- windows the page opens

// A window the page asked for. WebKit fills in the window's features only
// after the "create" signal has returned a new web view, and knows the
// window's name only in the new page's script; so a view is made at once,
// related to the opener's as WebKit requires, and the handler is asked once
// the features and the name are known, while the view's first navigation
// waits. That view is never shown: a related view shares the opener's user
// content manager (WebKitGTK 2.50 ignores one given for it), so its page
// would run the opener's bridge with the opener's secret. It is destroyed
// and an allowed window loads the URL in a view of its own; the object that
// window.open gave the page reads as closed, and the new page has no opener.
struct NativeWindow::Opening {
  std::weak_ptr<Opening> self;
  std::weak_ptr<NativeWindow> opener;
  WebKitWebView* view = nullptr;  // our reference, until decided; never shown
  platform::NewWindowRequest request;
  bool featuresRead = false;
  bool named = false;
  WebKitPolicyDecision* held = nullptr;  // the view's first navigation
  guint featuresSource = 0;
  GCancellable* cancel = nullptr;
};

GtkWidget* NativeWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return nullptr;
  return w->openRequested(action);
}

GtkWidget* NativeWindow::openRequested(WebKitNavigationAction* action) {
  auto o = std::make_shared<Opening>();
  o->self = o;
  o->opener = weak_from_this();
  o->request.URL = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link's target comes with its new-window decision; window.open's name
  // only from the new page (below).
  const char* target = webkit_navigation_action_get_frame_name(action);
  o->request.FrameName = target != nullptr ? target : newWindowTarget_;
  o->named = target != nullptr || !newWindowTarget_.empty();
  newWindowTarget_.clear();
  o->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view_));
  g_object_ref_sink(o->view);
  o->cancel = g_cancellable_new();
  openings_.push_back(o);

  Opening* raw = o.get();
  g_signal_connect(o->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* op = static_cast<Opening*>(data);
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     if (op->held != nullptr) {
                       webkit_policy_decision_ignore(d);  // one navigation waits, no more
                     } else {
                       op->held = WEBKIT_POLICY_DECISION(g_object_ref(d));
                     }
                     return TRUE;
                   }),
                   raw);
  // WebKit calls for the window to be shown once the new page exists: its
  // script can then tell the name.
  g_signal_connect(o->view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, gpointer data) {
                     auto* op = static_cast<Opening*>(data);
                     if (op->named) return;
                     webkit_web_view_evaluate_javascript(
                         view, "window.name", -1, nullptr, nullptr, op->cancel,
                         [](GObject* source, GAsyncResult* result, gpointer self) {
                           std::unique_ptr<std::weak_ptr<Opening>> weak(static_cast<std::weak_ptr<Opening>*>(self));
                           JSCValue* value =
                               webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                           auto opening = weak->lock();
                           if (opening && value != nullptr && jsc_value_is_string(value)) {
                             opening->request.FrameName = takeString(jsc_value_to_string(value));
                           }
                           if (value != nullptr) g_object_unref(value);
                           if (!opening) return;
                           opening->named = true;
                           if (auto w = opening->opener.lock(); w && !w->closed_) w->maybeDecide(opening);
                         },
                         new std::weak_ptr<Opening>(op->self));
                   }),
                   raw);
  // The features are set on the new view right after this signal returns
  // (later, WebKit fits them to the screen and fills in a default size; the
  // request carries what the page asked for, 0 for what it did not).
  o->featuresSource = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto op = static_cast<std::weak_ptr<Opening>*>(data)->lock();
        if (!op) return G_SOURCE_REMOVE;
        op->featuresSource = 0;
        GdkRectangle g{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(op->view), &g);
        op->request.X = g.x;
        op->request.Y = g.y;
        op->request.Width = g.width;
        op->request.Height = g.height;
        op->featuresRead = true;
        if (auto w = op->opener.lock(); w && !w->closed_) w->maybeDecide(op);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Opening>(o), [](gpointer data) { delete static_cast<std::weak_ptr<Opening>*>(data); });
  return GTK_WIDGET(o->view);
}

void NativeWindow::maybeDecide(const std::shared_ptr<Opening>& o) {
  if (!o->featuresRead || !o->named || o->view == nullptr) return;
  auto keep = shared_from_this();
  std::erase(openings_, o);
  g_signal_handlers_disconnect_by_data(o->view, o.get());
  WebKitPolicyDecision* held = std::exchange(o->held, nullptr);
  if (held != nullptr) {
    webkit_policy_decision_ignore(held);
    g_object_unref(held);
  }
  gtk_widget_destroy(GTK_WIDGET(o->view));
  platform::Window* opened = handler_.NewWindow(o->request);
  if (auto* native = dynamic_cast<NativeWindow*>(opened); native != nullptr && !native->closed_) {
    native->LoadURL(o->request.URL);
  }
  g_object_unref(o->cancel);
  o->cancel = nullptr;
  g_object_unref(o->view);
  o->view = nullptr;
}

// The opener is going: the windows it asked for are refused.
void NativeWindow::abandonOpenings() {
  for (const auto& o : std::exchange(openings_, {})) {
    if (o->featuresSource != 0) g_source_remove(o->featuresSource);
    g_cancellable_cancel(o->cancel);
    g_object_unref(o->cancel);
    g_signal_handlers_disconnect_by_data(o->view, o.get());
    if (o->held != nullptr) {
      webkit_policy_decision_ignore(o->held);
      g_object_unref(o->held);
    }
    gtk_widget_destroy(GTK_WIDGET(o->view));
    g_object_unref(o->view);
    o->view = nullptr;
  }
}

// ---------------------------------------------------------------- page

void NativeWindow::LoadURL(const std::string& url) {
  if (closed_) return;
  programmatic_.assign({url});
  webkit_web_view_load_uri(view_, url.c_str());
  loadStarted();
}

// The page's own load is allowed without asking: its navigation is known by
// its URL, as given (set before the load) and as WebKit spells it.
void NativeWindow::loadStarted() {
  if (programmatic_.empty()) return;  // decided already
  if (const gchar* uri = webkit_web_view_get_uri(view_); uri != nullptr && uri != programmatic_.front()) {
    programmatic_.emplace_back(uri);
  }
}

void NativeWindow::LoadFile(const std::string& path, const std::string&) {
  if (closed_) return;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    const std::string message = error != nullptr ? error->message : "not an absolute path";
    if (error != nullptr) g_error_free(error);
    handler_.LoadFailed(path, 0, "wexa: cannot load " + path + ": " + message);
    return;
  }
  LoadURL(takeString(uri));
}

void NativeWindow::LoadHTML(const std::string& html, const std::string& baseURL) {
  if (closed_) return;
  // The document is committed under the base URL; later requests for that
  // URL go to the network or, for a scheme URL, to the application.
  programmatic_.assign({baseURL.empty() ? std::string("about:blank") : baseURL});
  webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
  loadStarted();
}

void NativeWindow::Reload(bool ignoreCache) {
  if (closed_) return;
  if (ignoreCache) {
    webkit_web_view_reload_bypass_cache(view_);
  } else {
    webkit_web_view_reload(view_);
  }
}

void NativeWindow::StopLoading() {
  if (!closed_) webkit_web_view_stop_loading(view_);
}
void NativeWindow::GoBack() {
  if (!closed_) webkit_web_view_go_back(view_);
}
void NativeWindow::GoForward() {
  if (!closed_) webkit_web_view_go_forward(view_);
}
bool NativeWindow::CanGoBack() { return !closed_ && webkit_web_view_can_go_back(view_); }
bool NativeWindow::CanGoForward() { return !closed_ && webkit_web_view_can_go_forward(view_); }

std::string NativeWindow::URL() {
  if (closed_) return {};
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void NativeWindow::SetUserAgent(const std::string& ua) {
  if (closed_) return;
  options_.UserAgent = ua;
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), ua.empty() ? nullptr : ua.c_str());
}

std::string NativeWindow::UserAgent() {
  if (closed_) return options_.UserAgent;
  const gchar* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_));
  return ua != nullptr ? ua : "";
}

void NativeWindow::SetZoom(double factor) {
  if (!(factor > 0)) return;
  zoom_ = factor;
  if (!closed_) webkit_web_view_set_zoom_level(view_, factor);
}

}  // namespace wexa::gtk
