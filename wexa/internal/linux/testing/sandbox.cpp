/*
 * Gives a services test process a private home: a GoogleTest global environment, registered while
 * statics initialise, creates a temporary folder, points HOME, the XDG variables and the GLib, GIO
 * and D-Bus settings at it, writes the probe script and its desktop entry, then starts GTK.
 * TearDown removes the folder. The folder's path lives in one function-local static that
 * sandboxRoot(), probeLog() and probeCalls() read, so the paths they give are only meaningful once
 * SetUp has run. write() is the helper that creates every file, both here and in tests.
 */
#include "wexa/internal/linux/testing/sandbox.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace wexa::gtk::testing {
namespace {

// A function-local static, so the string exists whatever order statics initialise in. It is empty
// until SetUp fills it, and TearDown checks that before removing anything.
std::string& root() {
  static std::string r;
  return r;
}

class Sandbox final : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the path of the
    // folder it created.
    char pattern[] = "/tmp/wexa-gtk-services-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("sandbox: cannot create a temporary folder");
    root() = pattern;
    const std::string r = root();
    // Every XDG variable set below names one of these folders. The run folder is then made 0700,
    // the mode the XDG base directory rules require for the runtime folder.
    for (const char* dir : {"/home", "/data/applications", "/config", "/cache", "/run", "/share"}) {
      std::filesystem::create_directories(r + dir);
    }
    ::chmod((r + "/run").c_str(), 0700);
    ::setenv("HOME", (r + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (r + "/share:/usr/local/share:/usr/share").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + r + "/no-system-bus").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("GTK_USE_PORTAL");
    ::unsetenv("GTK_THEME");

    // The script appends its first argument as one line of the log. probeCalls() reads those lines
    // back, one for each launch.
    write(r + "/probe.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + probeLog() + "'\n", true);
    // %u passes one URL per launch. MimeType ties the entry to the scheme and the two file types
    // that mimeapps.list then makes it the default for.
    write(r + "/data/applications/wexa-probe.desktop",
          "[Desktop Entry]\nType=Application\nName=Wexa probe\nExec=" + r +
              "/probe.sh %u\nMimeType=x-scheme-handler/wexa-probe;text/plain;inode/directory;\n");
    write(r + "/config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/wexa-probe=wexa-probe.desktop\n"
          "text/plain=wexa-probe.desktop\ninode/directory=wexa-probe.desktop\n");

    // This comes after every variable is set, because GTK reads them when it starts. A failure
    // throws out of SetUp instead of letting the tests run without a display.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("sandbox: GTK cannot open the display");
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    if (!root().empty()) std::filesystem::remove_all(root(), ec);
  }
};

// The environment is added before main runs, so it is in force for every test in the binary.
[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new Sandbox);

}  // namespace

const std::string& sandboxRoot() { return root(); }

void write(const std::string& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  // The mode is changed only after close(), once the text is flushed to the file.
  if (executable) ::chmod(path.c_str(), 0755);
}

std::string probeLog() { return root() + "/probe.log"; }

std::vector<std::string> probeCalls() {
  std::vector<std::string> lines;
  std::ifstream in(probeLog());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace wexa::gtk::testing
