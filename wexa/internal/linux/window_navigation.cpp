// A native window's navigations: the decisions about them, the page-loading
// operations, and pages asking for new windows.
#include <libsoup/soup.h>

#include <string>

#include "wexa/internal/linux/window.hpp"

namespace wexa::gtk {

namespace {

std::string takeString(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

// The window a signal was connected for, while it is open.
NativeWindow* from(gpointer data) {
  auto strong = static_cast<std::weak_ptr<NativeWindow>*>(data)->lock();
  if (!strong || strong->closed()) return nullptr;
  return strong.get();  // owned by the framework for the whole callback
}

}  // namespace

// ---------------------------------------------------------------- navigation events

gboolean NativeWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                      gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return FALSE;
  auto keep = w->shared_from_this();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      platform::Navigation nav;
      nav.URL = webkit_uri_request_get_uri(request);
      nav.IsMainFrame = true;
      nav.UserInitiated = webkit_navigation_action_is_user_gesture(action) != 0;
      nav.IsReload = w->programmatic_;
      w->programmatic_ = false;
      if (!w->handler_.WillNavigate(nav)) {
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      if (w->closed_) return TRUE;
      w->loading_ = true;
      w->loadFailed_ = false;
      w->navigatingTo_ = nav.URL;
      webkit_policy_decision_use(d);
      w->handler_.NavigationStarted(nav.URL);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Reaches the "create" signal, which asks the handler.
      webkit_policy_decision_use(d);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (!webkit_response_policy_decision_is_mime_type_supported(rd) &&
          webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
        webkit_policy_decision_download(d);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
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
      w->navigatingTo_.clear();
      const gchar* uri = webkit_web_view_get_uri(view);
      w->handler_.NavigationCommitted(uri != nullptr ? uri : "");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      w->loading_ = false;
      w->navigatingTo_.clear();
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

GtkWidget* NativeWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  NativeWindow* w = from(data);
  if (w == nullptr) return nullptr;
  auto keep = w->shared_from_this();
  platform::NewWindowRequest req;
  req.URL = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  platform::Window* opened = w->handler_.NewWindow(req);
  if (auto* native = dynamic_cast<NativeWindow*>(opened); native != nullptr && !native->closed_) {
    native->LoadURL(req.URL);
  }
  // The page never gets a window object of the engine's own.
  return nullptr;
}

// ---------------------------------------------------------------- page

void NativeWindow::LoadURL(const std::string& url) {
  if (closed_) return;
  programmatic_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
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
  programmatic_ = true;
  // The document is committed under the base URL; later requests for that
  // URL go to the network or, for a scheme URL, to the application.
  webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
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
