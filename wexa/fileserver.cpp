/*
 * Serves the files of a read-only tree over HTTP and provides two trees, one held in memory and
 * one backed by a folder on disk. The handler from FileServer cleans the request path into a tree
 * name. It hands that name to serveFile, which does redirects, folder index pages and errors, or,
 * for an extensionless name that Stat cannot find, to serveRootIndex. serveContent picks the
 * content type (preset, by extension, or sniffed from the first bytes), writes 200 and streams the
 * File in 32 KiB chunks. Tree errors wrap errNotExist or errPermission so that replyError can map
 * them to 404 or 403, and anything else to 500.
 */
#include "wexa/fileserver.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "wexa/mime_sniff.hpp"

namespace wexa::http {

// Returns the same static object on every call, which the Is checks in replyError and the tests
// match against.
const wexa::Error& errNotExist() {
  static const wexa::Error e = wexa::Error::sentinel("file does not exist");
  return e;
}

const wexa::Error& errPermission() {
  static const wexa::Error e = wexa::Error::sentinel("permission denied");
  return e;
}

namespace {

// Builds the message as "op name: cause", for example "stat nope: file does not exist", and wraps
// cause so that Is(cause) still holds on the result.
std::unexpected<wexa::Error> failWith(std::string_view op, std::string_view name, const wexa::Error& cause) {
  return fail(wexa::Error::wrap(fmt::format("{} {}: {}", op, name, cause.message()), cause));
}

// The extension of the last element of name, dot included, or "".
std::string_view extension(std::string_view name) {
  // A dot that comes before the last slash belongs to a folder name. For example, "v1.2/route" has
  // its dot at 2 and its slash at 4, so it gets "", which is how FileServer sends such a route to
  // the root index.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && slash > dot) return {};
  return name.substr(dot);
}

// The last element of a slash-separated path ("/" when it has only slashes).
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // p is empty here only when the input was empty, since the loop above keeps at least one
  // character. For example, "/docs/" is trimmed to "/docs" and then gives "docs".
  if (p.empty()) return ".";
  if (p == "/") return "/";
  const std::size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Reads from a view of bytes; owned_ keeps copied bytes alive even if the MemoryFS entry is
// replaced after the open, while static bytes have a null owned_.
class MemoryFile final : public File {
 public:
  MemoryFile(std::string_view data, std::shared_ptr<const std::string> owned)
      : data_(data), owned_(std::move(owned)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    // pos_ never passes data_.size(), so the subtraction cannot wrap, and at the end n is 0, which
    // signals end of file.
    const std::size_t n = std::min(out.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, reinterpret_cast<char*>(out.data()));
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::shared_ptr<const std::string> owned_;
  std::size_t pos_ = 0;
};

// Streams an opened disk file; name_ is kept only for error messages.
class DiskFile final : public File {
 public:
  DiskFile(std::ifstream in, std::string name) : in_(std::move(in)), name_(std::move(name)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    // A short read at end of file sets failbit but not badbit, so only bad() counts as an error,
    // and gcount gives the bytes actually read (0 once the end is reached).
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (in_.bad()) return fail(fmt::format("read {}: input/output error", name_));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
  std::string name_;
};

// Maps filesystem error codes onto the shared errors. not_a_directory counts as missing, so
// "assets/app.js/x" under a regular file answers 404, like a plain missing name.
std::unexpected<wexa::Error> fromErrorCode(std::string_view op, std::string_view name, std::error_code ec) {
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return failWith(op, name, errNotExist());
  }
  if (ec == std::errc::permission_denied) return failWith(op, name, errPermission());
  return fail(fmt::format("{} {}: {}", op, name, ec.message()));
}

// ---------------------------------------------------------------- serving

void replyError(ResponseWriter& w, const wexa::Error& err) {
  // Is follows the wrapped cause, so errors from failWith match here whatever their message says.
  if (err.Is(errNotExist())) {
    Error(w, "404 page not found", StatusNotFound);
  } else if (err.Is(errPermission())) {
    Error(w, "403 Forbidden", StatusForbidden);
  } else {
    Error(w, "500 Internal Server Error", StatusInternalServerError);
  }
}

// Redirects to target, relative to the request path, keeping the query.
void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  // target is relative to the request path. For example, "/docs/index.html?x=1" gets "./?x=1",
  // which a client resolves to "/docs/?x=1".
  if (!r.URL.RawQuery.empty()) target += "?" + r.URL.RawQuery;
  w.Header().Set("Location", std::move(target));
  w.WriteHeader(StatusMovedPermanently);
}

// Writes the file with status 200; the content type is the one already set,
// or the extension's, or sniffed.
void serveContent(ResponseWriter& w, std::string_view name, File& file) {
  // Sniffed bytes stay at the front of buf and are written first by the loop below, so the file is
  // read only once, from its start.
  std::vector<std::uint8_t> buf(32 * 1024);
  std::size_t have = 0;
  if (!w.Header().Has("Content-Type")) {
    std::string_view type = TypeByExtension(extension(name));
    if (type.empty()) {
      // Reads until at least sniffLen bytes or end of file, because a single Read may return fewer
      // bytes than asked.
      while (have < sniffLen) {
        auto n = file.Read(std::span(buf).subspan(have));
        if (!n) {
          // No header has been written yet, so a read failure here can still become a 500 answer.
          Error(w, "500 Internal Server Error", StatusInternalServerError);
          return;
        }
        if (*n == 0) break;
        have += *n;
      }
      type = DetectContentType(std::span(buf).first(have));
    }
    w.Header().Set("Content-Type", std::string(type));
  }
  w.WriteHeader(StatusOK);
  // On the first pass have holds the sniffed bytes (or 0 when no sniffing happened); on later
  // passes it holds the bytes of the last Read.
  for (;;) {
    if (have > 0 && !w.Write(std::span(buf).first(have))) return;  // the request is gone
    auto n = file.Read(buf);
    // After WriteHeader the status is already sent, so a read error or end of file just ends the
    // body.
    if (!n || *n == 0) return;
    have = *n;
  }
}

void serveFile(const FileSystem& fs, ResponseWriter& w, const Request& r, const std::string& upath,
               std::string name) {
  // upath is the raw request path, not the cleaned name. "/docs/index.html" is redirected to
  // "/docs/" before any lookup, and even "/deep/index.html", where index.html is a folder, takes
  // this branch.
  if (upath.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  auto info = fs.Stat(name);
  if (!info) return replyError(w, info.error());
  if (info->IsDir) {
    // The redirect uses the last element plus "/", so the relative Location from "/docs" is
    // "docs/", which resolves to "/docs/".
    if (!upath.ends_with('/')) {
      localRedirect(w, r, baseName(upath) + "/");
      return;
    }
    // The root's index is named "index.html" rather than "./index.html", which validPath would
    // reject.
    name = name == "." ? "index.html" : name + "/index.html";
    info = fs.Stat(name);
    if (!info) return replyError(w, info.error());
    // A folder named index.html, as in "deep/index.html/x.txt", makes its parent answer 404.
    if (info->IsDir) return NotFound(w, r);
  }
  auto file = fs.Open(name);
  if (!file) return replyError(w, file.error());
  serveContent(w, name, **file);
}

// The page of a single-page application, for a route that is not a file.
void serveRootIndex(const FileSystem& fs, ResponseWriter& w) {
  // Missing index.html gives 404 through replyError. The type is set unconditionally, replacing
  // one set earlier, and this also skips sniffing in serveContent.
  auto file = fs.Open("index.html");
  if (!file) return replyError(w, file.error());
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  serveContent(w, "index.html", **file);
}

}  // namespace

// ---------------------------------------------------------------- names

bool validPath(std::string_view name) {
  // "." is accepted only as the whole name. Splitting on '/' gives an empty element for a leading,
  // trailing or doubled slash, so "/a", "a/" and "a//b" all fail.
  if (name == ".") return true;
  if (name.empty()) return false;
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view elem = name.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> elems;
  std::size_t i = 0;
  // Looping while i <= size also handles the element after the last slash; setting i to end+1
  // moves past the end and stops the loop.
  while (i <= p.size()) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view elem = p.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    // A rooted path drops a ".." that has nothing to cancel, so "/../../etc/passwd" becomes
    // "/etc/passwd". An unrooted one keeps it: "../a/../../b" becomes "../../b".
    if (elem == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
      }
      continue;
    }
    elems.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < elems.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += elems[k];
  }
  // Happens when every element cancelled, as in "a/..", or the input was all dots and slashes.
  return out.empty() ? "." : out;
}

std::string_view TypeByExtension(std::string_view ext) {
  // std::less<> allows lookup without building a key of the map's own type.
  static const std::map<std::string, std::string_view, std::less<>> types = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // Lowercases only ASCII A–Z, so ".Jpg" and ".HTML" match and other bytes pass unchanged.
  std::string lower(ext);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const auto it = types.find(lower);
  return it == types.end() ? std::string_view{} : it->second;
}

// ---------------------------------------------------------------- MemoryFS

MemoryFS::MemoryFS(std::initializer_list<std::pair<std::string, std::string>> files) {
  for (const auto& [name, data] : files) {
    // The constructor cannot return a Result, so any invalid or clashing name ends the program
    // through wexa::fatal.
    if (auto ok = Add(name, data); !ok) wexa::fatal(ok.error().message());
  }
}

Result<void> MemoryFS::Add(std::string name, std::string data) {
  // The view is taken from the shared string, whose bytes do not move while the Entry keeps it
  // alive.
  auto owned = std::make_shared<const std::string>(std::move(data));
  const std::string_view view = *owned;
  return insert(std::move(name), view, std::move(owned));
}

Result<void> MemoryFS::AddStatic(std::string name, std::string_view data) {
  return insert(std::move(name), data, nullptr);
}

Result<void> MemoryFS::insert(std::string name, std::string_view data, std::shared_ptr<const std::string> owned) {
  // "." is valid as a tree name but names the root folder, so no file may take it.
  if (!validPath(name) || name == ".") return fail(fmt::format("wexa: invalid file name {:?}", name));
  if (dirs_.contains(name)) return fail(fmt::format("wexa: {:?} is already a folder", name));
  std::vector<std::string> parents;
  // Collects every prefix up to a slash: "assets/js/app.js" gives "assets" and "assets/js". Any
  // prefix that is already a file fails the whole Add.
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string parent = name.substr(0, slash);
    if (files_.contains(parent)) return fail(fmt::format("wexa: {:?} is already a file", parent));
    parents.push_back(std::move(parent));
  }
  // Folders are recorded only after all checks pass, so a failed Add leaves both maps as they
  // were.
  dirs_.insert(parents.begin(), parents.end());
  // Adding an existing file name replaces its bytes; MemoryFiles that are already open keep the
  // old owned string.
  files_.insert_or_assign(std::move(name), Entry{data, std::move(owned)});
  return {};
}

Result<FileInfo> MemoryFS::Stat(std::string_view name) const {
  // Folders are implicit and have size 0; only names collected as parents, plus ".", count as
  // folders.
  if (name == "." || dirs_.contains(name)) return FileInfo{.IsDir = true, .Size = 0};
  // Only valid names are ever stored, so an invalid name is reported as missing without a lookup.
  const auto it = validPath(name) ? files_.find(name) : files_.end();
  if (it == files_.end()) return failWith("stat", name, errNotExist());
  return FileInfo{.IsDir = false, .Size = static_cast<std::int64_t>(it->second.data.size())};
}

Result<std::unique_ptr<File>> MemoryFS::Open(std::string_view name) const {
  if (name == "." || dirs_.contains(name)) return fail(fmt::format("open {}: is a directory", name));
  const auto it = validPath(name) ? files_.find(name) : files_.end();
  if (it == files_.end()) return failWith("open", name, errNotExist());
  // The File shares ownership of copied bytes, so it can outlive the entry.
  return std::make_unique<MemoryFile>(it->second.data, it->second.owned);
}

// ---------------------------------------------------------------- DirFS

Result<std::filesystem::path> DirFS::resolve(std::string_view op, std::string_view name) const {
  // The explicit length 3 keeps the NUL byte in the set; a plain string literal would stop before
  // it. These names are answered as missing, so they produce 404 and not 500.
  if (!validPath(name) || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
    return failWith(op, name, errNotExist());
  }
  // Converting through char8_t makes the path read the name as UTF-8, whatever the platform's
  // narrow encoding is.
  return root_ / std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

Result<FileInfo> DirFS::Stat(std::string_view name) const {
  auto p = resolve("stat", name);
  if (!p) return std::unexpected(std::move(p.error()));
  std::error_code ec;
  const auto st = std::filesystem::status(*p, ec);
  // std::filesystem::status fails for a missing path, so missing and refused names reach
  // fromErrorCode here and never reach the size query.
  if (ec) return fromErrorCode("stat", name, ec);
  if (st.type() == std::filesystem::file_type::directory) return FileInfo{.IsDir = true, .Size = 0};
  const auto size = std::filesystem::file_size(*p, ec);
  // A size that cannot be read is reported as 0 rather than as an error.
  return FileInfo{.IsDir = false, .Size = ec ? 0 : static_cast<std::int64_t>(size)};
}

Result<std::unique_ptr<File>> DirFS::Open(std::string_view name) const {
  auto p = resolve("open", name);
  if (!p) return std::unexpected(std::move(p.error()));
  std::error_code ec;
  const auto st = std::filesystem::status(*p, ec);
  if (ec) return fromErrorCode("open", name, ec);
  if (st.type() == std::filesystem::file_type::directory) return fail(fmt::format("open {}: is a directory", name));
  // errno is cleared so that only a value set while opening is mapped; when it stays 0, a generic
  // message is returned.
  errno = 0;
  std::ifstream in(*p, std::ios::binary);
  if (!in) {
    if (errno != 0) return fromErrorCode("open", name, std::error_code(errno, std::generic_category()));
    return fail(fmt::format("open {}: cannot read the file", name));
  }
  return std::make_unique<DiskFile>(std::move(in), std::string(name));
}

// ---------------------------------------------------------------- FileServer

Handler FileServer(std::shared_ptr<const FileSystem> fs) {
  // The lambda holds the shared_ptr, so the tree lives as long as any copy of the handler.
  return [fs = std::move(fs)](ResponseWriter& w, const Request& r) {
    std::string upath = r.URL.Path;
    // Prefixing "/" makes cleanPath treat the path as rooted, so leading ".." elements are dropped
    // and the name cannot climb out of the tree.
    if (!upath.starts_with('/')) upath.insert(0, "/");
    // Removing the root slash turns "/" into "", which the next line turns into ".".
    std::string name = cleanPath(upath).substr(1);
    if (name.empty()) name = ".";
    // A name with an extension always goes to serveFile, so "/missing.png" is a 404 while
    // "/settings/profile" gets the root index.
    if (fs->Stat(name) || !extension(name).empty()) {
      serveFile(*fs, w, r, upath, std::move(name));
    } else {
      serveRootIndex(*fs, w);
    }
  };
}

}  // namespace wexa::http
