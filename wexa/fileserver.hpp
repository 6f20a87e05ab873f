// Read-only file trees and the static file server over them, with the
// fallback to "index.html" that single-page applications need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "wexa/error.hpp"
#include "wexa/http.hpp"

namespace wexa::http {

// Shared error values of file trees: errors for a missing file answer
// Is(errNotExist()), errors for a refused one Is(errPermission()).
const wexa::Error& errNotExist();
const wexa::Error& errPermission();

struct FileInfo {
  bool IsDir = false;
  std::int64_t Size = 0;
};

// An open file of a tree.
class File {
 public:
  virtual ~File() = default;
  // Reads up to out.size() bytes; 0 means the end of the file.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> out) = 0;
};

// A read-only tree of files. Names are slash-separated paths relative to the
// root, without leading or trailing slashes, empty, "." or ".." elements;
// "." alone is the root. Safe to use from several threads at once.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<FileInfo> Stat(std::string_view name) const = 0;
  // Opens a regular file.
  virtual Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

// Whether name is a valid file-tree name (see FileSystem).
bool validPath(std::string_view name);

// A tree held in memory. Folders exist implicitly as the parents of files;
// the root always exists. Fill it before sharing it between threads.
class MemoryFS final : public FileSystem {
 public:
  MemoryFS() = default;
  // Stops the program when a name is invalid or clashes with a folder.
  MemoryFS(std::initializer_list<std::pair<std::string, std::string>> files);

  // Adds a file, holding a copy of data.
  Result<void> Add(std::string name, std::string data);
  // Adds a file whose bytes stay where they are (data that lives as long as
  // the program, such as an embedded array).
  Result<void> AddStatic(std::string name, std::string_view data);

  Result<FileInfo> Stat(std::string_view name) const override;
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;

 private:
  Result<void> insert(std::string name, std::string_view data, std::shared_ptr<const std::string> owned);

  struct Entry {
    std::string_view data;
    std::shared_ptr<const std::string> owned;  // holds data, when copied
  };
  std::map<std::string, Entry, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_;
};

// A folder on disk. Names with a backslash, a colon or a NUL byte are
// treated as missing, so that no name reaches outside the folder by a
// separator or drive of another system.
class DirFS final : public FileSystem {
 public:
  explicit DirFS(std::filesystem::path root) : root_(std::move(root)) {}

  Result<FileInfo> Stat(std::string_view name) const override;
  Result<std::unique_ptr<File>> Open(std::string_view name) const override;

 private:
  Result<std::filesystem::path> resolve(std::string_view op, std::string_view name) const;
  std::filesystem::path root_;
};

// The lexically shortest path equal to p: repeated slashes folded, "."
// elements removed, ".." elements removed with the element before them, and
// ".." at the start of a rooted path dropped. "" becomes "."; no trailing
// slash except for "/".
std::string cleanPath(std::string_view p);

// The content type for a file name extension such as ".js" (any letter
// case), or "" when the extension is not known.
std::string_view TypeByExtension(std::string_view ext);

// A handler serving the files of fs by request path:
//  - the path is cleaned as a rooted path, so no request leaves the tree;
//  - a folder is answered with its "index.html"; a folder path without its
//    final "/" is first redirected (301) to the path with it, and a path
//    ending in "/index.html" is redirected to its folder;
//  - the content type comes from the file's extension, or is sniffed from
//    its first bytes when the extension is not known (a type the handler
//    set beforehand is kept);
//  - a missing file gets 404 "404 page not found";
//  - a path that names nothing and has no extension (a client-side route)
//    gets the root "index.html" as "text/html; charset=utf-8" with 200.
Handler FileServer(std::shared_ptr<const FileSystem> fs);

}  // namespace wexa::http
