// System services of the GTK backend: clipboard, shell, screens, theme and
// power.
//
// Everything runs on the main thread. Nothing here goes through a shell:
// files and URLs are handed to their default applications by GIO, and the
// file manager is asked over D-Bus. D-Bus is used only where a bus is
// configured; without one the services fall back or report nothing.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "wexa/internal/linux/bus.hpp"
#include "wexa/internal/linux/pixbuf.hpp"
#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/services_rules.hpp"

namespace wexa::gtk {

// ---------------------------------------------------------------- rules

namespace rules {

namespace {

// substr clamps to the string's length, so a shorter s gives a shorter view that cannot equal the
// prefix; an empty prefix matches anything.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The size check comes first because substr with a start position past the end would throw
// std::out_of_range.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Each char is cast to unsigned char before std::tolower, since passing a negative char value is
// undefined; non-ASCII bytes pass through unchanged in the default C locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accepts the X11 text atom names and the text/plain MIME type, with or without parameters, so
// "text/plain;charset=utf-8" counts as text while "text/plainish" does not.
bool isTextTarget(std::string_view t) {
  return t == "UTF8_STRING" || t == "TEXT" || t == "STRING" || t == "COMPOUND_TEXT" || t == "text/plain" ||
         startsWith(t, "text/plain;");
}

// g_unichar_to_utf8 writes at most six bytes and returns how many, so the buffer needs no
// terminator.
void appendCodePoint(std::string& out, gunichar c) {
  char buf[6];
  const int n = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<std::size_t>(n));
}

// Decodes UTF-16 bytes into UTF-8, joining surrogate pairs, replacing unpaired surrogates and a
// trailing odd byte with U+FFFD, and dropping NUL units; e.g. units D83D DE00 give 0x10000 + (0x3D
// << 10) + 0x200 = U+1F600.
std::string decodeUTF16(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  // Builds one 16-bit unit from bytes 2i and 2i+1 in the requested byte order; e.g. bytes 41 00
  // read little-endian give 0x0041.
  auto unit = [&](std::size_t i) -> std::uint16_t {
    const std::uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
    return bigEndian ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t u = unit(i);
    // A high surrogate is joined only when another unit follows and that unit is a low surrogate;
    // otherwise it falls through to the replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        appendCodePoint(out, 0x10000 + ((static_cast<gunichar>(u) - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    // Reached by a low surrogate with no high one before it, or by a high surrogate not followed
    // by a low one.
    if (u >= 0xD800 && u <= 0xDFFF) {
      appendCodePoint(out, 0xFFFD);
    } else if (u != 0) {
      appendCodePoint(out, u);
    }
  }
  // A lone last byte cannot form a unit, so it becomes one replacement character after the decoded
  // text.
  if (bytes.size() % 2 != 0) appendCodePoint(out, 0xFFFD);
  return out;
}

// Returns the file's first line with trailing newline, carriage-return and space characters
// trimmed; an unreadable, missing or empty file gives an empty string.
std::string readLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// False for an empty string, so callers can use it to require at least one character of the class;
// pred is a <cctype> classifier.
bool allOf(std::string_view s, int (*pred)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)); });
}

}  // namespace

// Maps raw target names to at most three normalised formats, each listed once in order of first
// appearance; e.g. ["TARGETS", "UTF8_STRING", "image/bmp", "STRING"] gives ["text/plain",
// "image/png"]. Any image type is reported as image/png because ReadImage converts whatever image
// it gets.
std::vector<std::string> clipboardFormats(const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  auto add = [&out](const char* name) {
    // Several raw targets map to the same format, so a name is added only if it is not already
    // present.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  for (const std::string& t : targets) {
    if (isTextTarget(t)) {
      add("text/plain");
    } else if (t == "text/html") {
      add("text/html");
    } else if (startsWith(t, "image/")) {
      add("image/png");
    }
  }
  return out;
}

// Strips NUL bytes, then repairs invalid UTF-8 with g_utf8_make_valid, which substitutes U+FFFD
// for bad sequences; already valid text is returned as is.
std::string validUTF8(std::string_view text) {
  std::string noNul;
  noNul.reserve(text.size());
  for (char c : text) {
    if (c != '\0') noNul += c;
  }
  // Fast path: valid input is returned without the extra allocation g_utf8_make_valid makes.
  if (g_utf8_validate(noNul.data(), static_cast<gssize>(noNul.size()), nullptr)) return noNul;
  gchar* valid = g_utf8_make_valid(noNul.data(), static_cast<gssize>(noNul.size()));
  // Building the string from a NUL-terminated buffer stops at the first NUL, which is why NULs are
  // removed beforehand.
  std::string out(valid);
  g_free(valid);
  return out;
}

// Chooses the encoding from a byte-order mark: FF FE means UTF-16 little-endian, FE FF means
// UTF-16 big-endian, and a UTF-8 mark is skipped. Anything else is treated as UTF-8 and repaired
// by validUTF8.
std::string decodeHTMLTarget(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decodeUTF16(bytes.subspan(2), false);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decodeUTF16(bytes.subspan(2), true);
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
  return validUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Turns a POSIX locale name into a language tag, or returns empty when the name does not fit. For
// example, "sr_RS.UTF-8@latin" splits into modifier "latin", codeset dropped, language "sr" and
// territory "RS", giving "sr-Latn-RS". "C" and "POSIX" fail the length check on the language.
std::string localeTag(std::string_view posix) {
  std::string_view base = posix;
  std::string_view modifier;
  // The modifier is split off first because it follows the codeset, as in "de_DE.UTF-8@euro".
  if (const std::size_t at = base.find('@'); at != std::string_view::npos) {
    modifier = base.substr(at + 1);
    base = base.substr(0, at);
  }
  // The codeset after the dot plays no part in the tag.
  if (const std::size_t dot = base.find('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  std::string_view language = base;
  std::string_view territory;
  if (const std::size_t us = base.find('_'); us != std::string_view::npos) {
    language = base.substr(0, us);
    territory = base.substr(us + 1);
  }
  // Only two- or three-letter alphabetic language codes are accepted.
  if (language.size() < 2 || language.size() > 3 || !allOf(language, isalpha)) return {};
  // A territory must be two letters or three digits, so "es_419" becomes "es-419"; any other
  // non-empty territory rejects the whole name.
  if (!territory.empty() &&
      !((territory.size() == 2 && allOf(territory, isalpha)) || (territory.size() == 3 && allOf(territory, isdigit)))) {
    return {};
  }
  // The language is lowercased, a script from the modifier goes before the region, and the region
  // is uppercased; e.g. "pt_br" becomes "pt-BR".
  std::string tag = lower(language);
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  if (modifier == "devanagari") tag += "-Deva";
  if (!territory.empty()) {
    tag += '-';
    for (char c : territory) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The valencia modifier becomes a variant after the region: "ca_ES@valencia" gives
  // "ca-ES-valencia". Modifiers other than the listed ones are dropped.
  if (modifier == "valencia") tag += "-valencia";
  return tag;
}

// Tries the candidates in order and returns the first that converts; an empty list, or one where
// none convert, yields "en-US".
std::string userLocale(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    std::string tag = localeTag(c);
    if (!tag.empty()) return tag;
  }
  return "en-US";
}

std::string aboutDetail(const platform::AboutPanelOptions& options) {
  std::string detail = options.ApplicationVersion;
  if (!options.Version.empty()) detail += " (" + options.Version + ")";
  if (!options.Copyright.empty()) detail += "\n" + options.Copyright;
  if (!options.Credits.empty()) detail += "\n" + options.Credits;
  return detail;
}

// Matches case-insensitively on name prefixes, so "eDP-1" is lowercased to "edp-1" and counts as
// internal.
bool isInternalConnector(std::string_view name) {
  const std::string n = lower(name);
  return startsWith(n, "edp") || startsWith(n, "lvds") || startsWith(n, "dsi");
}

// An explicit "dark" or "light" source decides by itself. Any other source follows the system
// preference or a theme name ending in "-dark" or ":dark", compared case-insensitively; e.g.
// "Adwaita:dark" counts as dark.
bool isDark(std::string_view source, bool systemPrefersDark, std::string_view themeName) {
  if (source == "dark") return true;
  if (source == "light") return false;
  const std::string theme = lower(themeName);
  return systemPrefersDark || endsWith(theme, "-dark") || endsWith(theme, ":dark");
}

// Returns false as soon as any non-battery supply is online, whatever its position in the list. A
// battery counts only when its scope is not "Device" and it is discharging. An empty list gives
// false.
bool onBattery(const std::vector<PowerSupply>& supplies) {
  bool discharging = false;
  for (const PowerSupply& s : supplies) {
    if (s.type == "Battery") {
      if (s.scope != "Device" && s.status == "Discharging") discharging = true;
    } else if (s.online == "1") {
      return false;  // mains, USB or another external supply feeds the system
    }
  }
  return discharging;
}

// Lists the entries under root without throwing: a missing directory gives an empty result, and an
// error during iteration keeps what was read so far. Entries are sorted so the order does not
// depend on the directory.
std::vector<PowerSupply> readPowerSupplies(const std::string& root) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  // increment(ec) is the non-throwing form; the loop stops on the first error.
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::vector<PowerSupply> supplies;
  for (const auto& dir : entries) {
    // Aggregate initialisation follows PowerSupply's member order; the four files read are type,
    // online, status and scope. An entry with no readable type is skipped.
    PowerSupply s{readLine(dir / "type"), readLine(dir / "online"), readLine(dir / "status"), readLine(dir / "scope")};
    if (!s.type.empty()) supplies.push_back(std::move(s));
  }
  return supplies;
}

}  // namespace rules

// ---------------------------------------------------------------- shared

Result<GdkPixbuf*> decodePNG(const platform::Bytes& png) {
  // Empty input is rejected before any loader is created, so it gets its own message.
  if (png.empty()) return fail("wexa: invalid PNG image: no data");
  GErrorBox err;
  // The loader is created for PNG only, so data in any other image format fails to load.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", err.out());
  if (loader == nullptr) return fail("wexa: cannot read PNG images: " + err.message());
  const bool wrote = gdk_pixbuf_loader_write(loader, png.data(), png.size(), err.out()) != FALSE;
  // Closing is required even after a failed write; its error matters only then.
  GErrorBox closeErr;
  // A GError may be set only once. After a failed write, the close error therefore goes to
  // closeErr, and err keeps the write's message.
  const bool closed = gdk_pixbuf_loader_close(loader, wrote ? err.out() : closeErr.out()) != FALSE;
  // The pixbuf belongs to the loader; it is null when the data produced no image.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!wrote || !closed || pixbuf == nullptr) {
    g_object_unref(loader);
    // Reports the loader's message when one was set, or "no image" when loading ended without an
    // error and without a pixbuf.
    return fail("wexa: invalid PNG image: " + (err.e != nullptr ? err.message() : std::string("no image")));
  }
  // Takes a reference before the loader is dropped, so on success the caller owns exactly one
  // reference.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

namespace {

// Takes ownership of a g_malloc'd string and frees it after copying; null gives an empty string.
std::string takeString(gchar* s) {
  if (s == nullptr) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Returns a new reference that the caller must unref, or null when there is no display; GIO
// accepts a null context.
GAppLaunchContext* launchContext() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
}

// Opens the URI with its default application.
Result<void> launchURI(const std::string& uri, const std::string& what) {
  GAppLaunchContext* context = launchContext();
  GErrorBox err;
  // GIO picks the application registered for the URI's scheme or, for file URIs, for the file's
  // content type.
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), context, err.out()) != FALSE;
  if (context != nullptr) g_object_unref(context);
  if (!ok) return fail("wexa: cannot open " + what + ": " + err.message());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- clipboard

namespace {

// Wraps the CLIPBOARD selection. Reads block in GTK's wait functions until the owner answers or
// gives up. Writes publish an Offer whose data GTK pulls through provide only when another program
// asks, and frees through release.
class GtkClipboardService final : public platform::Clipboard {
 public:
  // gtk_clipboard_get returns an object owned by GTK, so the service never releases it.
  GtkClipboardService() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {}

  std::vector<std::string> AvailableFormats() override {
    GdkAtom* atoms = nullptr;
    gint n = 0;
    std::vector<std::string> names;
    // The atom array and each atom name are freed here; when the clipboard has no owner, names
    // stays empty and so does the result.
    if (gtk_clipboard_wait_for_targets(clipboard_, &atoms, &n)) {
      for (gint i = 0; i < n; ++i) names.push_back(takeString(gdk_atom_name(atoms[i])));
      g_free(atoms);
    }
    return rules::clipboardFormats(names);
  }

  void Clear() override {
    // Drops this process's own offer first, which makes GTK call release on it.
    gtk_clipboard_clear(clipboard_);
    // Another program's content goes too: the selection gets no owner.
    gtk_selection_owner_set_for_display(gdk_display_get_default(), nullptr, GDK_SELECTION_CLIPBOARD, GDK_CURRENT_TIME);
  }

  std::string ReadHTML() override {
    // Returns an empty string when no text/html target is offered.
    platform::Bytes bytes = contents("text/html");
    return rules::decodeHTMLTarget(bytes);
  }

  platform::Bytes ReadImage() override {
    // Raw PNG bytes are preferred because they need no re-encoding. Otherwise any image GTK can
    // turn into a pixbuf is encoded as PNG; if encoding fails, the result is empty.
    platform::Bytes png = contents("image/png");
    if (!png.empty()) return png;
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clipboard_);
    if (pixbuf == nullptr) return {};
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
      png.assign(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
      g_free(buffer);
    }
    g_object_unref(pixbuf);
    return png;
  }

  // GTK converts any text target to UTF-8; no text gives a null pointer and so an empty string.
  std::string ReadText() override { return takeString(gtk_clipboard_wait_for_text(clipboard_)); }

  // The sanitised HTML is offered as text/html and under every text target GTK knows, so a
  // plain-text paste receives the same markup.
  void WriteHTML(const std::string& html) override {
    auto offer = std::make_unique<Offer>();
    offer->html = rules::validUTF8(html);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    // The info value tells provide which branch serves a request for this target.
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/html"), 0, kHTML);
    gtk_target_list_add_text_targets(targets, kText);
    publish(targets, std::move(offer));
  }

  Result<void> WriteImage(const platform::Bytes& png) override {
    // The PNG is decoded first, so invalid data leaves the clipboard untouched and returns the
    // decoder's error.
    auto pixbuf = decodePNG(png);
    if (!pixbuf) return fail(pixbuf.error());
    auto offer = std::make_unique<Offer>();
    offer->png = png;
    // The offer takes over the reference decodePNG returned; Offer's destructor drops it.
    offer->pixbuf = *pixbuf;
    // The PNG goes out unchanged; other image types are converted on request.
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    const GdkAtom pngAtom = gdk_atom_intern_static_string("image/png");
    gtk_target_list_add(targets, pngAtom, 0, kPNG);
    GtkTargetList* images = gtk_target_list_new(nullptr, 0);
    // TRUE restricts the list to image types GTK can write from a pixbuf.
    gtk_target_list_add_image_targets(images, kImage, TRUE);
    gint n = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(images, &n);
    for (gint i = 0; i < n; ++i) {
      // image/png is skipped here because it is already registered under kPNG and is served
      // verbatim instead of being re-encoded.
      const GdkAtom atom = gdk_atom_intern(table[i].target, FALSE);
      if (atom != pngAtom) gtk_target_list_add(targets, atom, 0, kImage);
    }
    gtk_target_table_free(table, n);
    gtk_target_list_unref(images);
    publish(targets, std::move(offer));
    return {};
  }

  void WriteText(const std::string& text) override {
    const std::string valid = rules::validUTF8(text);
    gtk_clipboard_set_text(clipboard_, valid.data(), static_cast<gint>(valid.size()));
    // Null targets with a zero count let a clipboard manager store every target, so the content
    // can outlive the process.
    gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
  }

 private:
  // Info codes passed back to provide for each target; they must stay distinct.
  enum : guint { kHTML = 1, kText = 2, kPNG = 3, kImage = 4 };

  // What this process offers while it owns the clipboard.
  struct Offer {
    // Serves both the text/html target and the text targets.
    std::string html;
    platform::Bytes png;
    GdkPixbuf* pixbuf = nullptr;
    // Holds the one pixbuf reference handed over by WriteImage.
    ~Offer() {
      if (pixbuf != nullptr) g_object_unref(pixbuf);
    }
  };

  // GTK calls this for each paste request; owner is the Offer given to
  // gtk_clipboard_set_with_data, and format 8 sends the bytes unchanged under the requested
  // target.
  static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto* offer = static_cast<const Offer*>(owner);
    const GdkAtom target = gtk_selection_data_get_target(data);
    switch (info) {
      case kHTML:
        gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(offer->html.data()),
                               static_cast<gint>(offer->html.size()));
        break;
      case kText:
        // GTK converts the UTF-8 into whichever text target was requested.
        gtk_selection_data_set_text(data, offer->html.data(), static_cast<gint>(offer->html.size()));
        break;
      case kPNG:
        gtk_selection_data_set(data, target, 8, offer->png.data(), static_cast<gint>(offer->png.size()));
        break;
      case kImage:
        // GTK encodes the pixbuf into the requested image type, such as BMP.
        gtk_selection_data_set_pixbuf(data, offer->pixbuf);
        break;
      default:
        break;
    }
  }

  // GTK calls this when the offer is replaced or cleared; after a successful publish, it is the
  // only place an Offer is deleted.
  static void release(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

  // Consumes targets: the list is unreferenced in every case.
  void publish(GtkTargetList* targets, std::unique_ptr<Offer> offer) {
    gint n = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &n);
    // On success the clipboard owns the offer and releases it when replaced.
    if (gtk_clipboard_set_with_data(clipboard_, table, static_cast<guint>(n), provide, release, offer.get())) {
      (void)offer.release();
      gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
    }
    // Runs in both outcomes. On failure the unique_ptr still holds the offer and deletes it when
    // publish returns.
    gtk_target_table_free(table, n);
    gtk_target_list_unref(targets);
  }

  // Fetches a single target and blocks until it arrives; a missing target or a negative or zero
  // length gives empty bytes.
  platform::Bytes contents(const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard_, gdk_atom_intern(target, FALSE));
    platform::Bytes bytes;
    if (data == nullptr) return bytes;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* raw = gtk_selection_data_get_data(data);
    if (length > 0 && raw != nullptr) bytes.assign(raw, raw + length);
    gtk_selection_data_free(data);
    return bytes;
  }

  // Borrowed from GTK for the life of the process.
  GtkClipboard* clipboard_;
};

}  // namespace

// ---------------------------------------------------------------- shell

namespace {

// Asks the file manager to show an item, or opens the item's folder when no
// file manager answers. Owns itself until done.
struct RevealRequest {
  std::string itemURI;
  // Opened instead when no file manager answers; for an item without a parent, this is the item
  // itself.
  std::string folderURI;

  // Without a session bus, the folder is opened at once. Otherwise ShowItems is sent
  // asynchronously, and ownership of the request travels as the call's user data until answered
  // takes it back.
  static void start(std::unique_ptr<RevealRequest> request) {
    GDBusConnection* bus = busConnection(G_BUS_TYPE_SESSION);
    if (bus == nullptr) {
      request->openFolder();
      return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    // ShowItems takes an array of URIs plus a startup id, which is left empty here.
    g_variant_builder_add(&uris, "s", request->itemURI.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &RevealRequest::answered, request.release());
    // Releases only this function's reference from busConnection.
    g_object_unref(bus);
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    // Rewrapping the pointer frees the request on every path out of this callback.
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    GErrorBox err;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, err.out());
    if (reply != nullptr) {
      g_variant_unref(reply);
      return;
    }
    // Any error, including no service owning the name or a timeout, falls back to opening the
    // folder.
    request->openFolder();
  }

  // Failure is ignored: revealing reports nothing to its caller.
  void openFolder() const { (void)launchURI(folderURI, folderURI); }
};

class GtkShellService final : public platform::Shell {
 public:
  void Beep() override {
    // Without a display, nothing sounds.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
  }

  // Accepts only absolute URLs. Whitespace and control characters are rejected, as are strings
  // GLib cannot parse and strings without a scheme, such as the relative "docs/index.html". The
  // check happens before anything is launched.
  Result<void> OpenExternal(const std::string& url) override {
    // GLib's parser lets spaces and control characters through; a URL has none.
    const bool plain =
        std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
    if (!plain || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr) ||
        g_uri_peek_scheme(url.c_str()) == nullptr) {
      return fail("wexa: cannot open " + url + ": not an absolute URL");
    }
    return launchURI(url, url);
  }

  // The path must exist. It is turned into a file URI so that GIO chooses the application by
  // content type, while errors still name the path.
  Result<void> OpenPath(const std::string& path) override {
    if (path.empty()) return fail("wexa: cannot open an empty path");
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return fail("wexa: cannot open " + path + ": no such file");
    GFile* file = g_file_new_for_path(path.c_str());
    const std::string uri = takeString(g_file_get_uri(file));
    g_object_unref(file);
    return launchURI(uri, path);
  }

  // Does not check that the path exists and reports nothing back; the outcome is left to the file
  // manager or the fallback.
  void ShowItemInFolder(const std::string& path) override {
    if (path.empty()) return;
    GFile* file = g_file_new_for_path(path.c_str());
    GFile* parent = g_file_get_parent(file);
    auto request = std::make_unique<RevealRequest>();
    request->itemURI = takeString(g_file_get_uri(file));
    // The root "/" has no parent, so the folder to open is the item itself.
    request->folderURI = parent != nullptr ? takeString(g_file_get_uri(parent)) : request->itemURI;
    if (parent != nullptr) g_object_unref(parent);
    g_object_unref(file);
    RevealRequest::start(std::move(request));
  }

  Result<void> TrashItem(const std::string& path) override {
    // An empty path would name the working directory.
    if (path.empty()) return fail("wexa: cannot move an empty path to the trash");
    GFile* file = g_file_new_for_path(path.c_str());
    GErrorBox err;
    // GIO's error, such as a missing file or a filesystem that cannot trash, is passed on in the
    // message.
    const bool ok = g_file_trash(file, nullptr, err.out()) != FALSE;
    g_object_unref(file);
    if (!ok) return fail("wexa: cannot move " + path + " to the trash: " + err.message());
    return {};
  }
};

}  // namespace

// ---------------------------------------------------------------- screen

namespace {

// Reads pointer and monitor information from the default GDK display; without one, it returns
// empty values.
class GtkScreenService final : public platform::Screen {
 public:
  platform::Point CursorPoint() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a display, seat or pointer device, the origin is returned.
    if (pointer == nullptr) return {};
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
  }

  std::vector<platform::Display> Displays() override {
    std::vector<platform::Display> displays;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return displays;
    // May be null when the windowing system names no primary output.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m == nullptr) continue;
      GdkRectangle bounds{}, work{};
      gdk_monitor_get_geometry(m, &bounds);
      gdk_monitor_get_workarea(m, &work);
      platform::Display d;
      // The ID is the GdkMonitor's address, so it identifies a monitor only for as long as GDK
      // keeps that object.
      d.ID = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(m));
      const char* model = gdk_monitor_get_model(m);
      const char* maker = gdk_monitor_get_manufacturer(m);
      // Falls back from model to manufacturer to a 1-based name; e.g. a third monitor reporting
      // neither is labelled "Monitor 3".
      d.Label = model != nullptr ? model : maker != nullptr ? maker : "Monitor " + std::to_string(i + 1);
      d.Bounds = {bounds.x, bounds.y, bounds.width, bounds.height};
      d.WorkArea = {work.x, work.y, work.width, work.height};
      // GDK reports an integer scale factor.
      d.ScaleFactor = gdk_monitor_get_scale_factor(m);
      // The model string is matched against connector prefixes such as "eDP"; without a model, a
      // monitor is never marked internal.
      d.Internal = model != nullptr && rules::isInternalConnector(model);
      // Without a primary output the first monitor is the primary one.
      d.Primary = primary != nullptr ? m == primary : i == 0;
      displays.push_back(std::move(d));
    }
    return displays;
  }
};

}  // namespace

// ---------------------------------------------------------------- theme

namespace {

// Tracks dark mode from GtkSettings. The system's own prefer-dark value is kept apart from any
// override this service writes back into the same setting, and changed_ is called only when the
// effective answer flips.
class GtkThemeService final : public platform::Theme {
 public:
  // systemPrefersDark_ is read before any override exists, and last_ is set so the first report
  // fires only on a real change. The handlers keep this pointer until the destructor.
  explicit GtkThemeService(std::function<void()> changed)
      : settings_(GTK_SETTINGS(g_object_ref(gtk_settings_get_default()))), changed_(std::move(changed)) {
    systemPrefersDark_ = preferDark();
    last_ = IsDark();
    themeHandler_ = g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(onNotify), this);
    preferHandler_ =
        g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onNotify), this);
  }

  ~GtkThemeService() override {
    // Disconnecting before the unref means no notification reaches a destroyed service.
    g_signal_handler_disconnect(settings_, themeHandler_);
    g_signal_handler_disconnect(settings_, preferHandler_);
    g_object_unref(settings_);
  }

  bool IsDark() override { return rules::isDark(source_, systemPrefersDark_, themeName()); }

  // "dark" and "light" override the system; any other value behaves as "system". apply runs before
  // report, so GTK's widgets and the callback agree.
  void SetSource(const std::string& source) override {
    source_ = source;
    apply();
    report();
  }

  // Returns GTK's font setting, a Pango description such as a family name followed by a size; no
  // setting gives an empty string.
  std::string UIFont() override {
    gchar* font = nullptr;
    g_object_get(settings_, "gtk-font-name", &font, nullptr);
    return takeString(font);
  }

 private:
  // Reads the current setting, which may be an override this service wrote.
  bool preferDark() const {
    gboolean on = FALSE;
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &on, nullptr);
    return on != FALSE;
  }

  std::string themeName() const {
    // A theme forced for the process ("Adwaita:dark") wins over the setting.
    if (const char* forced = std::getenv("GTK_THEME"); forced != nullptr && *forced != '\0') return forced;
    gchar* name = nullptr;
    g_object_get(settings_, "gtk-theme-name", &name, nullptr);
    return takeString(name);
  }

  // Makes GTK's own widgets follow the source: an override sets the
  // prefer-dark setting, "system" restores the system's value.
  void apply() {
    // e.g. source "light" wants false even when the system prefers dark, while "system" restores
    // the remembered system value.
    const bool want = overriding() ? source_ == "dark" : systemPrefersDark_;
    // Skipping an unchanged value avoids an extra notify and the onNotify round trip it would
    // cause.
    if (want == preferDark()) return;
    g_object_set(settings_, "gtk-application-prefer-dark-theme", want ? TRUE : FALSE, nullptr);
  }

  bool overriding() const { return source_ == "dark" || source_ == "light"; }

  // Calls changed_ only when IsDark differs from the last value passed on.
  void report() {
    const bool now = IsDark();
    if (now == last_) return;
    last_ = now;
    if (changed_) changed_();
  }

  // Theme-name changes only need a report. Prefer-dark changes are either an echo of apply or a
  // new system preference.
  static void onNotify(GtkSettings*, GParamSpec* spec, gpointer data) {
    auto* self = static_cast<GtkThemeService*>(data);
    if (g_strcmp0(g_param_spec_get_name(spec), "gtk-application-prefer-dark-theme") == 0) {
      // Under an override, the override's own value is our doing (GObject
      // may report it later than the change); any other value is the
      // system's new preference: remember it and keep the override.
      const bool now = self->preferDark();
      // Trace: source "dark" and the system switches to light. now is false, which differs from
      // true, so false is recorded as the system's value and apply writes true again to keep the
      // override.
      if (!self->overriding() || now != (self->source_ == "dark")) {
        self->systemPrefersDark_ = now;
        self->apply();
      }
    }
    self->report();
  }

  GtkSettings* settings_;
  std::function<void()> changed_;
  // Starts as "system", so nothing is overridden until SetSource is called.
  std::string source_ = "system";
  bool systemPrefersDark_ = false;
  // The value last passed on through changed_.
  bool last_ = false;
  // Handler ids for the two notify signals, used to disconnect in the destructor.
  gulong themeHandler_ = 0;
  gulong preferHandler_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- power

namespace {

// Answers idle, battery and keep-awake queries on demand. After Watch, it turns login-manager
// signals into the named events "suspend", "resume", "lock-screen" and "unlock-screen", delivered
// through event_.
class GtkPowerService final : public platform::Power {
 public:
  // The cancellable covers the GetSessionByPID call Watch starts, so the destructor can stop it
  // before the service goes away.
  explicit GtkPowerService(std::function<void(const std::string&)> event)
      : event_(std::move(event)), cancellable_(g_cancellable_new()) {}

  ~GtkPowerService() override {
    // Cancelled first, so a pending session lookup finishes with an error instead of using this
    // service.
    g_cancellable_cancel(cancellable_);
    if (system_ != nullptr) {
      // Unsubscribing stops signal callbacks that would otherwise hold a pointer to this destroyed
      // service.
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(system_, id);
      g_object_unref(system_);
    }
    g_object_unref(cancellable_);
  }

  // Asks the session's idle monitor service synchronously, with a 500 ms limit and without
  // starting the service. No bus, no service or any error gives zero.
  std::chrono::nanoseconds IdleTime() override {
    GDBusConnection* bus = busConnection(G_BUS_TYPE_SESSION);
    if (bus == nullptr) return {};
    GErrorBox err;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
        "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, err.out());
    g_object_unref(bus);
    if (reply == nullptr) return {};
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    // The service reports milliseconds; e.g. 1500 becomes 1.5 s.
    return std::chrono::milliseconds(ms);
  }

  // Takes a login-manager sleep lock and, when display is set, also an idle lock and a
  // screen-saver inhibition. The result releases everything acquired, or is empty when nothing was
  // acquired.
  std::function<void()> KeepAwake(bool display, const std::string& reason) override {
    std::vector<std::function<void()>> releases;
    const std::string who = g_get_application_name() != nullptr ? g_get_application_name() : "wexa";
    // D-Bus strings must be valid UTF-8, so the reason is repaired before it is sent.
    const std::string why = rules::validUTF8(reason);
    if (GDBusConnection* system = busConnection(G_BUS_TYPE_SYSTEM)) {
      // A descriptor of zero or more means the lock is held; closing it releases the lock.
      if (int fd = inhibitSleep(system, display ? "sleep:idle" : "sleep", who, why); fd >= 0) {
        releases.emplace_back([fd] { ::close(fd); });
      }
      g_object_unref(system);
    }
    if (display) {
      if (GDBusConnection* session = busConnection(G_BUS_TYPE_SESSION)) {
        if (auto release = inhibitScreenSaver(session, who, why)) releases.push_back(std::move(release));
        g_object_unref(session);
      }
    }
    if (releases.empty()) return {};
    // Shared so that every copy of the returned function uses one list. Clearing the list makes
    // the release run only once.
    auto pending = std::make_shared<std::vector<std::function<void()>>>(std::move(releases));
    return [pending] {
      for (auto& r : *pending) r();
      pending->clear();  // a second call releases nothing
    };
  }

  // Reads the kernel's power-supply entries afresh on each call.
  bool OnBattery() override { return rules::onBattery(rules::readPowerSupplies("/sys/class/power_supply")); }

  // Only the first call does anything; later calls return even if the first found no bus.
  void Watch() override {
    if (watching_) return;
    watching_ = true;
    // No system bus: nothing to report, ever.
    GDBusConnection* bus = busConnection(G_BUS_TYPE_SYSTEM);
    if (bus == nullptr) return;
    // The reference from busConnection is kept until the destructor, which also uses it to
    // unsubscribe.
    system_ = bus;
    // onSleep turns the signal's boolean into "suspend" or "resume".
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &GtkPowerService::onSleep, this, nullptr));
    // Lock and unlock requests come from this process's own session.
    g_dbus_connection_call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(::getpid())),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &GtkPowerService::onSession,
                           this);
  }

 private:
  // A login manager's inhibitor lock: held while the descriptor is open.
  static int inhibitSleep(GDBusConnection* bus, const char* what, const std::string& who, const std::string& why) {
    GErrorBox err;
    GUnixFDList* fds = nullptr;
    // "block" mode holds the lock until the returned descriptor is closed. The reply carries an
    // index into the attached descriptor list, and the call gives up after 2 s.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", what, who.c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, &fds, nullptr, err.out());
    if (reply == nullptr) return -1;
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds != nullptr) {
      GErrorBox fdErr;
      // g_unix_fd_list_get returns a duplicate, so unreferencing the list does not close the
      // descriptor returned here.
      fd = g_unix_fd_list_get(fds, index, fdErr.out());
      g_object_unref(fds);
    }
    return fd;
  }

  // The screen saver's inhibition: held until UnInhibit with its cookie.
  static std::function<void()> inhibitScreenSaver(GDBusConnection* bus, const std::string& who,
                                                  const std::string& why) {
    GErrorBox err;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit",
        g_variant_new("(ss)", who.c_str(), why.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        err.out());
    // Failure gives an empty function, which KeepAwake leaves out of its release list.
    if (reply == nullptr) return {};
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    // The release closure holds this reference until UnInhibit has run.
    g_object_ref(bus);
    return [bus, cookie] {
      // Waits for the answer: the connection closes right after, and with it
      // (for the screen saver) any inhibition it still held.
      GVariant* done = g_dbus_connection_call_sync(
          bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
          "UnInhibit", g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (done != nullptr) g_variant_unref(done);
      g_object_unref(bus);
    };
  }

  static void onSession(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorBox err;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, err.out());
    if (reply == nullptr) return;  // cancelled, or not in a login session
    // The service is touched only after a reply, so a call cancelled by the destructor returns
    // above without reaching it.
    auto* self = static_cast<GtkPowerService*>(data);
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // Subscribes to Lock and Unlock on this process's session object path only.
    for (const char* member : {"Lock", "Unlock"}) {
      self->subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          self->system_, "org.freedesktop.login1", "org.freedesktop.login1.Session", member, path, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, &GtkPowerService::onLock, self, nullptr));
    }
    // path points into reply, so the reply is freed only after both subscriptions have copied it.
    g_variant_unref(reply);
  }

  static void onSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
    // A signal with any other signature is ignored instead of being read with the wrong type.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    static_cast<GtkPowerService*>(data)->report(sleeping ? "suspend" : "resume");
  }

  static void onLock(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                     gpointer data) {
    // Only Lock and Unlock are subscribed, so any member other than Lock is reported as an unlock.
    static_cast<GtkPowerService*>(data)->report(g_strcmp0(member, "Lock") == 0 ? "lock-screen" : "unlock-screen");
  }

  void report(const std::string& name) {
    // With no callback set, events are dropped.
    if (event_) event_(name);
  }

  std::function<void(const std::string&)> event_;
  GCancellable* cancellable_;
  // Set only by Watch, and only when a system bus exists.
  GDBusConnection* system_ = nullptr;
  // Ids of the sleep subscription plus the lock and unlock subscriptions, all removed in the
  // destructor.
  std::vector<guint> subscriptions_;
  // Guards Watch so that its subscriptions are made at most once.
  bool watching_ = false;
};

}  // namespace

// Each factory returns a new, independent service; the theme and power services call their
// callbacks from GLib signal dispatch.
std::unique_ptr<platform::Clipboard> newClipboard() { return std::make_unique<GtkClipboardService>(); }
std::unique_ptr<platform::Shell> newShell() { return std::make_unique<GtkShellService>(); }
std::unique_ptr<platform::Screen> newScreen() { return std::make_unique<GtkScreenService>(); }
std::unique_ptr<platform::Theme> newTheme(std::function<void()> changed) {
  return std::make_unique<GtkThemeService>(std::move(changed));
}
std::unique_ptr<platform::Power> newPower(std::function<void(const std::string&)> event) {
  return std::make_unique<GtkPowerService>(std::move(event));
}

}  // namespace wexa::gtk
