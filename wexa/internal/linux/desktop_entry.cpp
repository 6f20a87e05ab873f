#include "wexa/internal/linux/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "wexa/internal/linux/bus.hpp"

namespace wexa::gtk::desktop {

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
constexpr std::string_view kSchemeType = "x-scheme-handler/";
// Marks a user entry copied from the program's installed one, naming it.
constexpr const char* kCopiedFrom = "X-Wexa-Copied-From";

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that the Desktop Entry rules reserve in an Exec argument.
bool reserved(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
         std::string_view(" \"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

std::string pathIn(const char* base, const char* folder, const std::string& id) {
  gchar* path = g_build_filename(base, folder, (id + ".desktop").c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

// An owned GKeyFile.
struct KeyFile {
  GKeyFile* k = g_key_file_new();
  KeyFile() = default;
  KeyFile(const KeyFile&) = delete;
  KeyFile& operator=(const KeyFile&) = delete;
  ~KeyFile() { g_key_file_free(k); }

  std::optional<std::string> string(const char* group, const char* key) const {
    gchar* v = g_key_file_get_string(k, group, key, nullptr);
    if (v == nullptr) return std::nullopt;
    std::string out(v);
    g_free(v);
    return out;
  }
  std::vector<std::string> list(const char* group, const char* key) const {
    std::vector<std::string> out;
    gchar** v = g_key_file_get_string_list(k, group, key, nullptr, nullptr);
    for (gchar** p = v; p != nullptr && *p != nullptr; ++p) {
      if (**p != '\0') out.emplace_back(*p);
    }
    g_strfreev(v);
    return out;
  }
  void setList(const char* group, const char* key, const std::vector<std::string>& values) {
    std::vector<const gchar*> raw;
    for (const std::string& v : values) raw.push_back(v.c_str());
    g_key_file_set_string_list(k, group, key, raw.data(), raw.size());
  }
  // The boolean value, or fallback when the key is absent or not a boolean.
  bool flag(const char* key, bool fallback) const {
    GErrorBox err;
    const gboolean v = g_key_file_get_boolean(k, kGroup, key, err.out());
    return err.e != nullptr ? fallback : v != FALSE;
  }
};

enum class Load { missing, loaded, broken };

Load load(KeyFile& file, const std::string& path, std::string* error = nullptr) {
  GErrorBox err;
  if (g_key_file_load_from_file(file.k, path.c_str(),
                                static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                err.out())) {
    return Load::loaded;
  }
  if (g_error_matches(err.e, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return Load::missing;
  if (error != nullptr) *error = "wexa: cannot read " + path + ": " + err.message();
  return Load::broken;
}

Result<void> save(KeyFile& file, const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  const int made = g_mkdir_with_parents(folder, 0700);
  const int madeErrno = errno;
  g_free(folder);
  if (made != 0) return fail("wexa: cannot write " + path + ": " + std::strerror(madeErrno));
  GErrorBox err;
  if (!g_key_file_save_to_file(file.k, path.c_str(), err.out())) {
    return fail("wexa: cannot write " + path + ": " + err.message());
  }
  return {};
}

Result<void> removeFile(const std::string& path) {
  if (::g_remove(path.c_str()) != 0 && errno != ENOENT) {
    return fail("wexa: cannot remove " + path + ": " + std::strerror(errno));
  }
  return {};
}

Error invalidID(const std::string& id) { return Error("wexa: \"" + id + "\" cannot name a desktop entry"); }
Error invalidScheme(const std::string& scheme) { return Error("wexa: \"" + scheme + "\" is not a valid URL scheme"); }

Result<void> checkCommand(const std::vector<std::string>& argv) {
  for (const std::string& arg : argv) {
    // Given the length, validation also refuses NUL bytes.
    if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
      return fail("wexa: a desktop entry cannot hold the argument \"" + arg + "\" (not UTF-8 text)");
    }
  }
  return {};
}

bool sameType(const std::string& a, std::string_view b) {
  return g_ascii_strcasecmp(a.c_str(), std::string(b).c_str()) == 0;
}

// Other programs that read the desktop entries (menus, older file managers)
// keep a cache of which entry handles what; refreshed when the tool exists.
void refreshDesktopDatabase(const std::string& entryPath) {
  gchar* tool = g_find_program_in_path("update-desktop-database");
  if (tool == nullptr) return;
  gchar* folder = g_path_get_dirname(entryPath.c_str());
  const gchar* argv[] = {tool, "-q", folder, nullptr};
  GErrorBox err;
  // Not waited for; the intermediate child that GLib uses reaps it.
  (void)g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, err.out());
  g_free(folder);
  g_free(tool);
}

// GIO learns of a new entry file through a file monitor, a moment after it
// was written, and reports a default handler only once it knows the entry.
// Waits for that (on a private context, so nothing else runs meanwhile)
// until GIO reports the entry as the scheme's default, two seconds at most.
void awaitIndexed(const std::string& id, const std::string& scheme) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GAppInfoMonitor* monitor = g_app_info_monitor_get();
  g_main_context_pop_thread_default(context);
  bool changed = false;
  bool expired = false;
  const gulong handler = g_signal_connect(
      monitor, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
      &changed);
  GSource* bound = g_timeout_source_new(2000);
  g_source_set_callback(
      bound,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(bound, context);
  while (!isDefaultForScheme(id, scheme) && !expired) {
    changed = false;
    while (!changed && !expired) g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(bound);
  g_source_unref(bound);
  g_signal_handler_disconnect(monitor, handler);
  g_object_unref(monitor);
  g_main_context_unref(context);
}

// Takes the entry out of the user's default and added handlers of the type
// in mimeapps.list; other entries' associations stay as they are. True when
// there was something to take out.
Result<bool> dropAssociation(const std::string& desktopFile, const std::string& type) {
  gchar* raw = g_build_filename(g_get_user_config_dir(), "mimeapps.list", nullptr);
  const std::string path(raw);
  g_free(raw);
  KeyFile list;
  std::string error;
  switch (load(list, path, &error)) {
    case Load::missing:
      return false;
    case Load::broken:
      return fail(error);
    case Load::loaded:
      break;
  }
  bool changed = false;
  for (const char* group : {"Default Applications", "Added Associations"}) {
    std::vector<std::string> ids = list.list(group, type.c_str());
    if (std::erase(ids, desktopFile) == 0) continue;
    changed = true;
    if (ids.empty()) {
      g_key_file_remove_key(list.k, group, type.c_str(), nullptr);
    } else {
      list.setList(group, type.c_str(), ids);
    }
  }
  if (!changed) return false;
  if (auto r = save(list, path); !r) return fail(std::move(r.error()));
  return true;
}

// Whether the entry is a copy of the installed one whose remaining types
// are all the installed entry's own (the schemes added to the copy are
// gone). A copy whose installed entry is gone has no reason to be either.
bool copyWithoutSchemes(const KeyFile& file, const std::vector<std::string>& types) {
  const auto from = file.string(kGroup, kCopiedFrom);
  if (!from) return false;
  KeyFile installed;
  if (load(installed, *from) != Load::loaded) return true;
  const std::vector<std::string> own = installed.list(kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE);
  return std::ranges::all_of(types, [&own](const std::string& t) {
    return std::ranges::any_of(own, [&t](const std::string& o) { return sameType(o, t); });
  });
}

}  // namespace

// ---------------------------------------------------------------- rules

bool validID(const std::string& id) {
  if (id.empty() || id.size() > 250 || id.front() == '.') return false;
  return std::ranges::all_of(
      id, [](char c) { return asciiLetter(c) || asciiDigit(c) || c == '.' || c == '_' || c == '-'; });
}

std::optional<std::string> schemeName(const std::string& scheme) {
  if (scheme.empty() || !asciiLetter(scheme.front())) return std::nullopt;
  std::string out;
  for (char c : scheme) {
    if (!asciiLetter(c) && !asciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out += static_cast<char>(g_ascii_tolower(c));
  }
  return out;
}

std::string quoteArgument(const std::string& arg) {
  const bool quote = arg.empty() || std::ranges::any_of(arg, reserved);
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string execLine(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& arg : argv) {
    if (!out.empty()) out += ' ';
    out += quoteArgument(arg);
  }
  return out;
}

std::optional<std::vector<std::string>> parseExec(const std::string& exec) {
  // Field codes first, as the launchers do: "%%" is a percent sign, the
  // codes stand for what a launch passes and are left out here.
  std::string plain;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%') {
      plain += exec[i];
      continue;
    }
    if (++i == exec.size()) return std::nullopt;
    if (exec[i] == '%') plain += '%';
  }
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(plain.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

Result<std::vector<std::string>> splitArguments(const std::string& text) {
  if (std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n'; })) {
    return std::vector<std::string>{};
  }
  gint argc = 0;
  gchar** argv = nullptr;
  GErrorBox err;
  if (!g_shell_parse_argv(text.c_str(), &argc, &argv, err.out())) {
    return fail("wexa: cannot read the arguments \"" + text + "\": " + err.message());
  }
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

// ---------------------------------------------------------------- autostart

std::string autostartPath(const std::string& id) { return pathIn(g_get_user_config_dir(), "autostart", id); }

std::string applicationPath(const std::string& id) { return pathIn(g_get_user_data_dir(), "applications", id); }

Autostart readAutostart(const std::string& id) {
  Autostart out;
  if (!validID(id)) return out;
  KeyFile file;
  if (load(file, autostartPath(id)) != Load::loaded) return out;
  out.exists = true;
  out.enabled = !file.flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && file.flag("X-GNOME-Autostart-enabled", true);
  if (const auto exec = file.string(kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC)) out.command = parseExec(*exec);
  return out;
}

Result<void> writeAutostart(const std::string& id, const std::string& name, const std::vector<std::string>& command) {
  if (!validID(id)) return fail(invalidID(id));
  if (auto r = checkCommand(command); !r) return r;
  if (auto r = checkCommand({name}); !r) return r;
  KeyFile file;
  g_key_file_set_string(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, name.empty() ? id.c_str() : name.c_str());
  g_key_file_set_string(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, execLine(command).c_str());
  g_key_file_set_boolean(file.k, kGroup, "X-GNOME-Autostart-enabled", TRUE);
  return save(file, autostartPath(id));
}

Result<void> removeAutostart(const std::string& id, const std::string& program) {
  if (!validID(id)) return fail(invalidID(id));
  const Autostart entry = readAutostart(id);
  if (!entry.exists || !entry.command || entry.command->empty() || entry.command->front() != program) return {};
  return removeFile(autostartPath(id));
}

// ---------------------------------------------------------------- URL schemes

Result<void> registerScheme(const std::string& id, const std::string& program, const std::string& scheme,
                            const std::string& displayName) {
  if (!validID(id)) return fail(invalidID(id));
  const auto name = schemeName(scheme);
  if (!name) return fail(invalidScheme(scheme));
  if (auto r = checkCommand({program, displayName}); !r) return r;
  const std::string type = std::string(kSchemeType) + *name;
  const std::string path = applicationPath(id);

  // An entry of that name is kept with its other keys and schemes. Without
  // one in the user's folder, the program's installed entry of that name (in
  // a system data folder) is the start: the user's copy takes its place, so
  // it must keep the program's name, icon and place in the menus. Otherwise
  // the new entry is a handler only, not shown in menus.
  KeyFile file;
  std::string error;
  const Load loaded = load(file, path, &error);
  if (loaded == Load::broken) return fail(error);
  bool created = loaded == Load::missing;
  if (created) {
    if (GDesktopAppInfo* installed = g_desktop_app_info_new((id + ".desktop").c_str())) {
      const char* from = g_desktop_app_info_get_filename(installed);
      if (from != nullptr && path != from && load(file, from) == Load::loaded) {
        g_key_file_set_string(file.k, kGroup, kCopiedFrom, from);
        created = false;
      }
      g_object_unref(installed);
    }
  }
  g_key_file_set_string(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  if (!file.string(kGroup, G_KEY_FILE_DESKTOP_KEY_NAME)) {
    g_key_file_set_string(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME,
                          displayName.empty() ? id.c_str() : displayName.c_str());
  }
  g_key_file_set_string(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, (execLine({program}) + " %u").c_str());
  if (created) g_key_file_set_boolean(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  std::vector<std::string> types = file.list(kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE);
  if (std::ranges::none_of(types, [&type](const std::string& t) { return sameType(t, type); })) types.push_back(type);
  file.setList(kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, types);
  if (auto r = save(file, path); !r) return r;

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (info == nullptr) return fail("wexa: the desktop entry " + path + " is not usable");
  GErrorBox err;
  const bool set = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), err.out()) != FALSE;
  g_object_unref(info);
  if (!set) return fail("wexa: cannot make " + id + " the handler of " + *name + ": " + err.message());
  refreshDesktopDatabase(path);
  awaitIndexed(id, *name);
  return {};
}

Result<void> unregisterScheme(const std::string& id, const std::string& scheme) {
  if (!validID(id)) return fail(invalidID(id));
  const auto name = schemeName(scheme);
  if (!name) return fail(invalidScheme(scheme));
  const std::string type = std::string(kSchemeType) + *name;
  const std::string path = applicationPath(id);

  const auto dropped = dropAssociation(id + ".desktop", type);
  if (!dropped) return fail(dropped.error());

  KeyFile file;
  std::string error;
  switch (load(file, path, &error)) {
    case Load::missing:
      return {};
    case Load::broken:
      return fail(error);
    case Load::loaded:
      break;
  }
  std::vector<std::string> types = file.list(kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE);
  const bool listed = std::erase_if(types, [&type](const std::string& t) { return sameType(t, type); }) > 0;
  if (!listed && !*dropped) return {};
  // Recorded through GIO as well, which also makes GIO read the user's
  // associations again at once.
  if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str())) {
    (void)g_app_info_remove_supports_type(G_APP_INFO(info), type.c_str(), nullptr);
    g_object_unref(info);
  }
  if (!listed) return {};
  Result<void> written;
  if ((types.empty() && file.flag(G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, false)) || copyWithoutSchemes(file, types)) {
    // An entry that only handled schemes, or a copy of the installed one
    // with none of its own: without schemes it has no reason to be.
    written = removeFile(path);
  } else if (types.empty()) {
    g_key_file_remove_key(file.k, kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr);
    written = save(file, path);
  } else {
    file.setList(kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, types);
    written = save(file, path);
  }
  if (written) refreshDesktopDatabase(path);
  return written;
}

bool isDefaultForScheme(const std::string& id, const std::string& scheme) {
  const auto name = schemeName(scheme);
  if (!validID(id) || !name) return false;
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(name->c_str());
  if (handler == nullptr) return false;
  const bool ours = g_strcmp0(g_app_info_get_id(handler), (id + ".desktop").c_str()) == 0;
  g_object_unref(handler);
  return ours;
}

}  // namespace wexa::gtk::desktop
