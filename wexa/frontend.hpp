// The front end: the application's embedded file tree served at
// wexa://localhost/, development mode, URL and file resolution for page
// loads, and which pages are trusted to call the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/fileserver.hpp"
#include "wexa/http.hpp"

namespace wexa {

// The application's front-end tree; the latest one set wins.
void SetFrontend(std::shared_ptr<const http::FileSystem> tree);

// Development mode: the build's production marker is unset and WEXA_ENV is
// not "production".
bool IsDev();

namespace detail {

// The development server's base URL (WEXA_DEV_URL) in development mode;
// empty otherwise.
std::string devURL();

// A URL with a scheme as it is; a reference without one resolved against the
// development server, or wexa://localhost/.
Result<std::string> resolveURL(std::string_view text);

// Whether the origin (scheme://host) is the development server's.
bool isDevOrigin(std::string_view origin);

// The handler for wexa requests that the application does not handle itself:
// the front-end tree (or WEXA_FRONTEND_DIST in development), else noFrontend.
http::Handler frontendHandler();

// A 404 page that says how to give the program a front end.
void noFrontend(http::ResponseWriter& w, const http::Request& r);

// An existing file for the path: absolute paths as they are, relative ones
// against the working folder, the executable's folder, then its ../Resources.
Result<std::string> resolveFile(std::string_view path);

// Whether a page at this URL may call bound methods.
bool isTrusted(const std::string& url, const std::vector<std::string>& trustedOrigins);

// Serves the front end on the wexa scheme and decides trust for windows.
void installFrontendHooks();

}  // namespace detail
}  // namespace wexa
