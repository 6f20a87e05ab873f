// The viewer front end embedded into the program: the files that the Vite
// build of app/wexa_frontend produced (index.html, assets/index.js,
// assets/index.css), generated into wexa_frontend_gen.cpp at build time.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "wexa/fileserver.hpp"

namespace terravo {

// One embedded file: its path in the tree ("index.html", "assets/index.js"),
// its bytes and the content type it is served with.
struct FrontendFile {
  std::string_view path;
  std::string_view data;
  std::string_view contentType;
};

// Every embedded file, in path order. The bytes live as long as the program.
std::span<const FrontendFile> frontendFiles();

// The embedded files as a file tree rooted at the front end's folder, so the
// page is /index.html; made once, shared by every caller. Hand it to
// wexa::SetFrontend.
std::shared_ptr<const wexa::http::FileSystem> frontendTree();

}  // namespace terravo
