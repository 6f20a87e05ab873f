// The web view of a native window: its controller and set-up (webview.cpp),
// the events it raises and the custom-scheme requests it makes
// (webview_events.cpp), and the operations on its page (webview_page.cpp).
// What these units share lives here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wexa/error.hpp"
#include "wexa/internal/windows/window.hpp"

namespace wexa::windows {

// A URL as the web view sees it: an application URL of one of the window's
// custom schemes on host "localhost" becomes an http URL on host
// <scheme>.localhost; anything else is unchanged.
std::string webURL(const window& w, std::string_view url);

// A URL as the application sees it: the inverse of webURL for the window's
// schemes; anything else is unchanged.
std::string appURL(const window& w, std::string_view url);

// A document script as the web view runs it: at document end when asked,
// in the top frame only unless asked for every frame.
std::string documentScript(const platform::UserScript& script);

// Routes the web view's requests for URLs matching the pattern to the
// resource-request event.
void addFilter(window& w, std::string_view pattern);

// Registers the web view's event handlers (webview_events.cpp).
void addWebViewEvents(window& w);
// Registers the controller's accelerator-key handler (webview_events.cpp).
void addAcceleratorEvent(window& w);

// The menu command bound to a key with the modifiers held now, run for the
// window; false when the window has none (the key then goes to the page).
bool runAccelerator(window& w, unsigned virtualKey);

// A DevTools protocol call with the parameters as JSON text. With a
// callback, it receives the result JSON or the error exactly once (also when
// the window is destroyed first); without one, failures go unreported.
using callDone = std::function<void(std::string result, std::optional<Error> error)>;
void devtools(window& w, const std::string& method, const std::string& params, callDone done);

// The same in two steps, for calls that wait behind the ready gate: the
// callback is numbered at once, so that destroying the window before the
// call is issued still calls it back; id 0 issues a call without one.
int addCall(window& w, callDone done);
void issueDevtools(window& w, const std::string& method, const std::string& params, int id);

// Calls back every outstanding call with the destroyed-window error.
void failCalls(window& w);

// The error of calls that meet a destroyed window.
inline constexpr std::string_view windowDestroyed = "wexa: window has been destroyed";

// The result of an async function evaluated by "Runtime.evaluate": the
// string the function returned (empty for any other value), or the thrown
// exception's description (else the exception text) as the error.
Result<std::string> evaluationResult(std::string_view json);

// The PDF bytes of a "Page.printToPDF" result.
Result<std::vector<std::uint8_t>> pdfResult(std::string_view json);

// A file path as a file URL: backslashes become slashes, the path is
// escaped as URL paths require and follows "file:///".
std::string fileURL(std::string_view path);

}  // namespace wexa::windows
