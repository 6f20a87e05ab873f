// The program's desktop entries through the application controller, in the
// test's sandbox (XDG folders in a temporary folder): the login entry's
// file, what the user can switch off, program paths that a careless Exec
// line would split or expand, and URL schemes as GIO sees them.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "wexa/internal/linux/desktop_entry.hpp"
#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/testing/sandbox.hpp"

namespace wexa::gtk {
namespace {

namespace fs = std::filesystem;
namespace t = wexa::gtk::testing;

// The literal Exec lines and expected file texts below spell this marker out as
// --wexa-opened-at-login, so they hold only while the marker has that value.
constexpr const char* kMarker = platform::kLoginMarker;

// Success maps to the empty string, so ASSERT_EQ(errorOf(...), "") both checks the call and prints
// the error's message when it fails.
std::string errorOf(const Result<void>& r) { return r ? std::string() : r.error().message(); }

// Returns nothing when the file cannot be opened, so a missing file is told apart from an empty
// one; binary mode keeps the text byte for byte for whole-file comparisons.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// GIO learns of an installed entry through a file monitor, a moment after
// it was written: whether it knows the entry within five seconds.
bool knownToGio(const std::string& id) {
  // 500 rounds of about 10 ms each give the five seconds, plus whatever the event dispatch takes.
  for (int i = 0; i < 500; ++i) {
    // Looks the id up among the application folders GIO knows; a null result means it has not seen
    // the entry yet, and a found one is released at once because only its existence matters.
    if (GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str())) {
      g_object_unref(info);
      return true;
    }
    // Dispatches every pending event of the default context without blocking, so the file
    // monitor's notices are handled between tries.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // 10000 microseconds, that is 10 ms.
    g_usleep(10000);
  }
  return false;
}

// Returns printable placeholders instead of null, so an EXPECT_EQ on the result shows what GIO
// chose, or that it chose nothing.
std::string defaultHandler(const char* scheme) {
  GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
  if (app == nullptr) return "(none)";
  // An app info can lack an id; the check keeps a null pointer out of the std::string constructor.
  std::string id = g_app_info_get_id(app) != nullptr ? g_app_info_get_id(app) : "(no id)";
  g_object_unref(app);
  return id;
}

// A controller whose program is the given path.
class DesktopEntryTest : public ::testing::Test {
 protected:
  // The setup's name "Wexa Test" and desktop id "org.wexa.Default" are the fallbacks that the
  // login test checks when it passes empty names.
  std::unique_ptr<platform::AppController> controller(const std::string& program) {
    return newAppController(WindowList{}, *dialogs_, launcher_, AppSetup{"Wexa Test", "org.wexa.Default", program, {}});
  }

  // A program that exists (GIO takes no entry whose program is missing),
  // in a folder whose name needs quoting.
  static std::string installedProgram() {
    // "Terravo App" has a space, so every Exec line written for this program must quote it.
    const std::string path = t::sandboxRoot() + "/bin/Terravo App/terravo";
    // Written once per sandbox; later calls in the same run reuse the file.
    if (!fs::exists(path)) t::write(path, "#!/bin/sh\nexit 0\n", true);
    return path;
  }

  // Built once per test and handed to every controller that test makes.
  std::unique_ptr<platform::Dialogs> dialogs_ = newDialogs("Wexa Test");
  // Named with the same desktop id as the controller's setup.
  LauncherEntry launcher_{"org.wexa.Default"};
};

// ---------------------------------------------------------------- Exec lines

TEST(DesktopEntryRules, ExecArgumentsAreQuotedOnlyWhenNeededAndReadBackWhole) {
  // Each pair is an argument and the exact quoteArgument output; e.g. "/opt/100%/t" has nothing
  // reserved, so it stays unquoted with only its "%" doubled to "/opt/100%%/t", while the single
  // quote in "it's" forces double quotes yet is not escaped.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/terravo/terravo", "/opt/terravo/terravo"},
      {"/opt/My Apps/terravo", R"("/opt/My Apps/terravo")"},
      {R"(/opt/say "hi"/t)", R"("/opt/say \"hi\"/t")"},
      {"/opt/$HOME/t", R"("/opt/\$HOME/t")"},
      {"/opt/`id`/t", R"("/opt/\`id\`/t")"},
      {R"(/opt/back\slash/t)", R"("/opt/back\\slash/t")"},
      {"/opt/100%/t", "/opt/100%%/t"},
      {"/opt/%u %f/t", R"("/opt/%%u %%f/t")"},
      {"/opt/it's/t", R"("/opt/it's/t")"},
      {"/opt/a;b&c|d>e<f~g*h?i#j(k)l/t", R"("/opt/a;b&c|d>e<f~g*h?i#j(k)l/t")"},
      {"/opt/tab\there", "\"/opt/tab\there\""},
      {"", R"("")"},
  };
  // Besides the exact quoting, execLine then parseExec must give back the same two arguments, so
  // writer and reader agree on every case, the empty argument included.
  for (const auto& [arg, quoted] : cases) {
    EXPECT_EQ(desktop::quoteArgument(arg), quoted) << arg;
    const std::vector<std::string> command = {arg, kMarker};
    EXPECT_EQ(desktop::parseExec(desktop::execLine(command)), command) << arg;
  }
  // Field codes stand for launch arguments and are not part of the command.
  EXPECT_EQ(desktop::parseExec(R"("/opt/My Apps/t" %u)"), (std::vector<std::string>{"/opt/My Apps/t"}));
  // An unclosed quote makes the whole value unreadable rather than a partly parsed command.
  EXPECT_EQ(desktop::parseExec(R"(/opt/t "unclosed)"), std::nullopt);
  // A lone "%" at the end is neither a doubled "%" nor a field code, so parsing fails.
  EXPECT_EQ(desktop::parseExec("/opt/t %"), std::nullopt);
}

TEST(DesktopEntryRules, NamesThatCanBecomeFiles) {
  // Dotted reverse-domain names, plain words, "_" and "-" are all accepted.
  for (const char* id : {"org.terravo.app", "terravo", "my_app-2"}) EXPECT_TRUE(desktop::validID(id)) << id;
  // Refused: empty, a leading dot, any slash, whitespace, newlines and non-ASCII letters, so an id
  // can never leave its folder or hide as a dot file.
  for (const char* id : {"", ".hidden", "../escape", "a/b", "with space", "new\nline", "ünï"}) {
    EXPECT_FALSE(desktop::validID(id)) << id;
  }
  // Upper case is folded, and "+", "." and digits after the first letter are kept.
  EXPECT_EQ(desktop::schemeName("Terravo+Dev.1"), "terravo+dev.1");
  // A leading digit, whitespace, ";", newline, "/" and "=" all make the name invalid.
  for (const char* scheme : {"", "1abc", "has space", "semi;colon", "new\nline", "a/b", "x=y"}) {
    EXPECT_EQ(desktop::schemeName(scheme), std::nullopt) << scheme;
  }
}

// ---------------------------------------------------------------- login

TEST_F(DesktopEntryTest, LoginEntryIsWrittenReadAndRemoved) {
  // The space in the program path is what makes the written Exec quote it.
  auto app = controller("/opt/Terravo App/terravo");
  // The sandbox's config folder plays the part of the user's config home.
  const std::string path = t::sandboxRoot() + "/config/autostart/org.terravo.Login.desktop";
  // Before anything is written there is no entry, so the answer is false.
  EXPECT_FALSE(app->OpenAtLogin("Terravo", "org.terravo.Login", kMarker));
  ASSERT_EQ(errorOf(app->SetOpenAtLogin(true, "Terravo", "org.terravo.Login", kMarker)), "");
  // The exact text: the program quoted because of its space, the marker bare because it holds
  // nothing reserved, and the entry switched on explicitly.
  EXPECT_EQ(readFile(path),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Terravo\n"
            "Exec=\"/opt/Terravo App/terravo\" --wexa-opened-at-login\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The entry counts as ours only when its id, its program and its marker all match; each of the
  // next three checks changes exactly one of them.
  EXPECT_TRUE(app->OpenAtLogin("Terravo", "org.terravo.Login", kMarker));
  EXPECT_FALSE(app->OpenAtLogin("Terravo", "org.terravo.Login", "--other")) << "other arguments";
  EXPECT_FALSE(app->OpenAtLogin("Terravo", "org.terravo.Other", kMarker)) << "another entry";
  EXPECT_FALSE(controller("/opt/elsewhere/terravo")->OpenAtLogin("Terravo", "org.terravo.Login", kMarker))
      << "another program";

  // Switching off removes the file instead of marking it hidden.
  ASSERT_EQ(errorOf(app->SetOpenAtLogin(false, "Terravo", "org.terravo.Login", kMarker)), "");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(app->OpenAtLogin("Terravo", "org.terravo.Login", kMarker));
  // Switching off with no entry left succeeds.
  EXPECT_EQ(errorOf(app->SetOpenAtLogin(false, "Terravo", "org.terravo.Login", kMarker)), "") << "nothing to remove";

  // Without an entry name, the program's desktop id; without a name, the
  // application's.
  ASSERT_EQ(errorOf(app->SetOpenAtLogin(true, "", "", "")), "");
  const std::string fallback = t::sandboxRoot() + "/config/autostart/org.wexa.Default.desktop";
  const auto text = readFile(fallback);
  ASSERT_TRUE(text.has_value());
  // The Exec line ends right after the program, so an empty marker adds no argument at all.
  EXPECT_NE(text->find("\nName=Wexa Test\nExec=\"/opt/Terravo App/terravo\"\n"), std::string::npos) << *text;
  // An empty marker is matched by an Exec holding only the program.
  EXPECT_TRUE(app->OpenAtLogin("", "", ""));
  ASSERT_EQ(errorOf(app->SetOpenAtLogin(false, "", "", "")), "");
  EXPECT_FALSE(fs::exists(fallback));
}

// This controller's program is "/opt/terravo/terravo", which the first five cases start and the
// last one does not.
TEST_F(DesktopEntryTest, LoginEntryTheUserSwitchedOffOrAnotherProgramsIsNotOurs) {
  auto app = controller("/opt/terravo/terravo");
  const std::string path = t::sandboxRoot() + "/config/autostart/org.terravo.Edited.desktop";
  struct Case {
    const char* extra;  // lines after the entry's Exec
    const char* exec;
    bool on;
    bool removedByOff;
  };
  // on is what OpenAtLogin reports for the hand-written entry; removedByOff is whether switching
  // off deletes it, which only happens when the entry starts this program, even one the user
  // switched off or gave extra arguments.
  const Case cases[] = {
      {"", "/opt/terravo/terravo --wexa-opened-at-login", true, true},
      {"Hidden=true\n", "/opt/terravo/terravo --wexa-opened-at-login", false, true},
      {"X-GNOME-Autostart-enabled=false\n", "/opt/terravo/terravo --wexa-opened-at-login", false, true},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", "'/opt/terravo/terravo' \"--wexa-opened-at-login\"", true,
       true},
      {"", "/opt/terravo/terravo --wexa-opened-at-login --minimized", false, true},
      {"", "/usr/bin/someone-else --wexa-opened-at-login", false, false},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so a case never sees a file left behind by the one
    // before.
    t::write(path, std::string("[Desktop Entry]\nType=Application\nName=Terravo\nExec=") + c.exec + "\n" + c.extra);
    EXPECT_EQ(app->OpenAtLogin("Terravo", "org.terravo.Edited", kMarker), c.on) << c.exec << " " << c.extra;
    ASSERT_EQ(errorOf(app->SetOpenAtLogin(false, "Terravo", "org.terravo.Edited", kMarker)), "");
    EXPECT_EQ(!fs::exists(path), c.removedByOff) << c.exec << " " << c.extra;
  }
  // The last case's entry belongs to another program and survives switching off, so it is removed
  // here.
  fs::remove(path);
}

// The entry is started the way a session starts it: GIO reads the Exec line
// and runs it. Whatever the folder's name holds, the program gets exactly
// the marker as its one argument.
TEST_F(DesktopEntryTest, HostileProgramPathsStayOneArgument) {
  // Each folder name holds something that a split on whitespace, shell expansion, escape handling
  // or a raw newline in the key file would mangle, such as "$(id)", a tab or a fake group header.
  const char* folders[] = {
      "My Programs",          "it's \"quoted\"", "$HOME and $(id)", "back\\slash\\n",          "semi;colon&amp|p>o",
      "`id`*?#~ (x) [y] {z}", "tab\there",       "new\nline",       "=equals [Desktop Entry]", "ünïcödé",
      "-leading dash",
  };
  // The counter gives each folder its own log file and its own entry id.
  int n = 0;
  for (const char* folder : folders) {
    const std::string dir = t::sandboxRoot() + "/hostile/" + folder;
    const std::string program = dir + "/prog";
    const std::string log = t::sandboxRoot() + "/hostile-" + std::to_string(n) + ".log";
    // Each argument, the program's own name first, ended by a NUL.
    t::write(program, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log + "'\n", true);
    // The counter is bumped only after the log name used it, so the log and the id share a number.
    const std::string id = "org.terravo.Hostile" + std::to_string(n++);

    auto app = controller(program);
    // The entry is written through the controller, so the Exec under test is the one the program
    // itself produces.
    ASSERT_EQ(errorOf(app->SetOpenAtLogin(true, "Terravo", id, kMarker)), "") << folder;
    EXPECT_TRUE(app->OpenAtLogin("Terravo", id, kMarker)) << folder;

    // Loaded from its file path because the autostart folder is not among the folders GIO searches
    // by id.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop::autostartPath(id).c_str());
    ASSERT_NE(info, nullptr) << folder;
    GPid pid = 0;
    GError* error = nullptr;
    // Started as a session would start it, with no URIs; not reaping the child keeps its pid valid
    // for waitpid, and the captureless lambda stores that pid through the user data pointer.
    const bool launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; }, &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << folder << ": " << (error != nullptr ? error->message : "");
    int status = 0;
    // Waiting for the script to exit makes sure the log is complete before it is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Exactly two NUL-ended fields, the script's own path and the marker, prove that nothing was
    // split, expanded or unescaped wrongly.
    EXPECT_EQ(readFile(log), program + '\0' + kMarker + '\0') << folder;
    ASSERT_EQ(errorOf(app->SetOpenAtLogin(false, "Terravo", id, kMarker)), "");
    // The folder name must not stop the entry from being found and removed again.
    EXPECT_FALSE(fs::exists(desktop::autostartPath(id))) << folder;
  }
}

// An id or scheme that fails the rules is reported as an error, and no file appears anywhere.
TEST_F(DesktopEntryTest, NamesThatCannotBeFilesAreRefusedAndNothingIsWritten) {
  auto app = controller("/opt/terravo/terravo");
  // The same message is expected from the login and the scheme calls, which both check the id.
  const std::string unnamed = "wexa: \"../escape\" cannot name a desktop entry";
  EXPECT_EQ(errorOf(app->SetOpenAtLogin(true, "Terravo", "../escape", kMarker)), unnamed);
  EXPECT_FALSE(app->OpenAtLogin("Terravo", "../escape", kMarker));
  EXPECT_EQ(errorOf(app->RegisterURLScheme("terravo", "../escape", "Terravo")), unnamed);
  // A scheme holding ";" and a newline would add its own line to the entry if written as it is;
  // schemeName refuses it first.
  EXPECT_EQ(errorOf(app->RegisterURLScheme("terravo;\nExec=evil", "org.terravo.Bad", "Terravo")),
            "wexa: \"terravo;\nExec=evil\" is not a valid URL scheme");
  // Asking about an invalid scheme gives false, not an error.
  EXPECT_FALSE(app->IsURLSchemeRegistered("terravo;\nExec=evil", "org.terravo.Bad", ""));
  EXPECT_FALSE(fs::exists(t::sandboxRoot() + "/config/escape.desktop"));
  EXPECT_FALSE(fs::exists(desktop::applicationPath("org.terravo.Bad")));
  // The marker text is split like a shell command line, so an unclosed quote fails; rfind at
  // position 0 checks that the message starts with the given prefix.
  const std::string unquoted = errorOf(app->SetOpenAtLogin(true, "Terravo", "org.terravo.Args", "\"unclosed"));
  EXPECT_EQ(unquoted.rfind("wexa: cannot read the arguments", 0), 0u) << unquoted;
  // A failed split writes no entry.
  EXPECT_FALSE(fs::exists(desktop::autostartPath("org.terravo.Args")));
}

// Run by the test below in a process of its own, with the arguments that
// the case gives: writes the controller's answer to the file that the
// environment names, and ends as tests do (its sandbox is removed).
TEST_F(DesktopEntryTest, OpenedAtLoginChild) {
  // The parent sets this variable to the answer file's path; in any other run the case skips, so
  // nothing is written.
  const char* answer = std::getenv("WEXA_OPENED_AT_LOGIN_CHILD");
  if (answer == nullptr) GTEST_SKIP() << "run by OpenedAtLoginFollowsTheMarker";
  // The program path does not matter here: OpenedAtLogin answers from this process's own
  // arguments.
  t::write(answer, controller("/bin/true")->OpenedAtLogin() ? "opened" : "not opened");
}

TEST_F(DesktopEntryTest, OpenedAtLoginFollowsTheMarker) {
  // The child is this same test binary, found through the link the kernel gives for the running
  // executable.
  const std::string self = fs::read_symlink("/proc/self/exe");
  // The filter makes the child run only the answering case.
  const std::string filter = "--gtest_filter=DesktopEntryTest.OpenedAtLoginChild";
  struct Case {
    std::vector<std::string> argv;  // the first is the child's own name
    bool opened;
  };
  // The marker counts only as a whole argument after the zeroth, wherever it stands relative to
  // the filter; as argv[0] or with "=1" appended it does not.
  const Case cases[] = {
      {{self, filter}, false},
      {{self, filter, kMarker}, true},
      {{self, kMarker, filter}, true},
      {{kMarker, filter}, false},  // as the program's own name it does not count
      {{self, filter, "--wexa-opened-at-login=1"}, false},
  };
  const std::string answer = t::sandboxRoot() + "/opened-at-login";
  for (const Case& c : cases) {
    fs::remove(answer);
    // With G_SPAWN_FILE_AND_ARGV_ZERO the first element is the file to run and the rest is argv
    // from its zeroth entry, which lets a case set argv[0] to the marker.
    std::vector<gchar*> argv = {const_cast<gchar*>(self.c_str())};  // the file, then argv from its zeroth
    for (const std::string& a : c.argv) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    // A copy of this process's environment with the answer path added; it is freed right after the
    // spawn.
    gchar** env = g_environ_setenv(g_get_environ(), "WEXA_OPENED_AT_LOGIN_CHILD", answer.c_str(), TRUE);
    gint status = 0;
    GError* error = nullptr;
    // Output is discarded, and g_spawn_sync waits for the child to end.
    const bool ran = g_spawn_sync(
        nullptr, argv.data(), env,
        static_cast<GSpawnFlags>(G_SPAWN_FILE_AND_ARGV_ZERO | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr, &status, &error);
    g_strfreev(env);
    ASSERT_TRUE(ran) << (error != nullptr ? error->message : "");
    // A zero exit means the child's answering case ran without failing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The answer file was removed before the run, so a missing write fails here instead of reading
    // a stale answer.
    EXPECT_EQ(readFile(answer), c.opened ? "opened" : "not opened") << c.argv.size() << " arguments";
  }
}

// ---------------------------------------------------------------- URL schemes

TEST_F(DesktopEntryTest, RegisteredSchemesAreTheDefaultAndUnregisteringTakesOnlyOne) {
  // GIO takes no entry whose program is missing, so the default-handler checks need a real file.
  const std::string program = installedProgram();
  auto app = controller(program);
  // The handler's Exec is the quoted program followed by %u, the field code for the URL to open.
  const std::string exec = "Exec=\"" + program + "\" %u\n";
  const std::string id = "org.terravo.Handler";
  const std::string path = t::sandboxRoot() + "/data/applications/org.terravo.Handler.desktop";
  // The handler-only entry made for the program, listing the types.
  const auto handlerEntry = [&exec](const std::string& types) {
    return "[Desktop Entry]\nType=Application\nName=Terravo Links\n" + exec + "NoDisplay=true\nMimeType=" + types +
           "\n";
  };
  EXPECT_FALSE(app->IsURLSchemeRegistered("terravo", id, ""));

  ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo", id, "Terravo Links")), "");
  // A new entry lists just the one type, ended by ";".
  EXPECT_EQ(readFile(path), handlerEntry("x-scheme-handler/terravo;"));
  // GIO, reading the user's mimeapps.list, now names this entry as the scheme's default.
  EXPECT_EQ(defaultHandler("terravo"), id + ".desktop");
  EXPECT_TRUE(app->IsURLSchemeRegistered("terravo", id, ""));

  ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo-dev", id, "Terravo Links")), "");
  // A second scheme is appended to MimeType, and both schemes keep this entry as their default.
  EXPECT_EQ(readFile(path), handlerEntry("x-scheme-handler/terravo;x-scheme-handler/terravo-dev;"));
  EXPECT_EQ(defaultHandler("terravo"), id + ".desktop");
  EXPECT_EQ(defaultHandler("terravo-dev"), id + ".desktop");
  // Registering a listed scheme again succeeds without listing it twice.
  ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo", id, "Terravo Links")), "") << "a second time";
  EXPECT_NE(readFile(path)->find("MimeType=x-scheme-handler/terravo;x-scheme-handler/terravo-dev;\n"),
            std::string::npos);

  // Unregistering one scheme leaves the other listed, registered and default.
  ASSERT_EQ(errorOf(app->UnregisterURLScheme("terravo", id, "")), "");
  EXPECT_NE(defaultHandler("terravo"), id + ".desktop");
  EXPECT_FALSE(app->IsURLSchemeRegistered("terravo", id, ""));
  EXPECT_TRUE(app->IsURLSchemeRegistered("terravo-dev", id, ""));
  EXPECT_NE(readFile(path)->find("MimeType=x-scheme-handler/terravo-dev;\n"), std::string::npos);

  // The last scheme takes the entry, which only handled schemes, with it.
  ASSERT_EQ(errorOf(app->UnregisterURLScheme("terravo-dev", id, "")), "");
  // Once no scheme is left, the handler-only entry is deleted.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(app->IsURLSchemeRegistered("terravo-dev", id, ""));
  // Neither the user's default nor an added handler any more.
  GKeyFile* associations = g_key_file_new();
  // The user's mimeapps.list must still load, and it may no longer name this entry for either
  // scheme, neither as default nor as added handler.
  ASSERT_TRUE(g_key_file_load_from_file(associations, (t::sandboxRoot() + "/config/mimeapps.list").c_str(),
                                        G_KEY_FILE_NONE, nullptr));
  for (const char* group : {"Default Applications", "Added Associations"}) {
    for (const char* type : {"x-scheme-handler/terravo", "x-scheme-handler/terravo-dev"}) {
      EXPECT_FALSE(g_key_file_has_key(associations, group, type, nullptr)) << group << " " << type;
    }
  }
  g_key_file_free(associations);
}

TEST_F(DesktopEntryTest, AnotherEntrysSchemesAndAssociationsAreLeftAlone) {
  auto app = controller(installedProgram());
  const std::string id = "org.terravo.Polite";
  // The sandbox's probe entry handles "wexa-probe".
  EXPECT_EQ(defaultHandler("wexa-probe"), "wexa-probe.desktop");
  EXPECT_FALSE(app->IsURLSchemeRegistered("wexa-probe", id, ""));
  // Unregistering a scheme this entry never had succeeds and leaves the other entry as the
  // default.
  ASSERT_EQ(errorOf(app->UnregisterURLScheme("wexa-probe", id, "")), "");
  EXPECT_EQ(defaultHandler("wexa-probe"), "wexa-probe.desktop");

  // Another entry's added association for our scheme survives ours.
  const std::string list = t::sandboxRoot() + "/config/mimeapps.list";
  const auto before = readFile(list);
  ASSERT_TRUE(before.has_value());
  // Another entry is made an added handler of the scheme before ours registers it.
  t::write(list, *before + "\n[Added Associations]\nx-scheme-handler/terravo-shared=wexa-probe.desktop;\n");
  ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo-shared", id, "Terravo")), "");
  EXPECT_TRUE(app->IsURLSchemeRegistered("terravo-shared", id, ""));
  ASSERT_EQ(errorOf(app->UnregisterURLScheme("terravo-shared", id, "")), "");
  EXPECT_FALSE(app->IsURLSchemeRegistered("terravo-shared", id, ""));
  const auto after = readFile(list);
  ASSERT_TRUE(after.has_value());
  // The other entry's association and default survive, and no list value ends with our entry just
  // before the next group header.
  EXPECT_NE(after->find("x-scheme-handler/terravo-shared=wexa-probe.desktop;"), std::string::npos) << *after;
  EXPECT_EQ(after->find("org.terravo.Polite.desktop;\n["), std::string::npos) << *after;
  EXPECT_NE(after->find("x-scheme-handler/wexa-probe=wexa-probe.desktop"), std::string::npos) << *after;
}

TEST_F(DesktopEntryTest, AnExistingEntryKeepsItsKeysAndSchemes) {
  const std::string id = "org.terravo.Installed";
  const std::string path = desktop::applicationPath(id);
  t::write(path,
           "# installed with the program\n[Desktop Entry]\nType=Application\nName=Terravo\nName[de]=Terravo DE\n"
           "Icon=terravo\nExec=/usr/bin/terravo\nMimeType=text/x-terravo;\n");
  const std::string program = installedProgram();
  auto app = controller(program);
  ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo-installed", id, "Links")), "");
  // GIO's key file writer keeps the leading comment, adds a blank line after it, and keeps every
  // key, including the localized name; only Exec is replaced by the quoted program with %u, and
  // MimeType gains the scheme after the entry's own type.
  EXPECT_EQ(readFile(path),
            "# installed with the program\n\n[Desktop Entry]\nType=Application\nName=Terravo\n"
            "Name[de]=Terravo DE\nIcon=terravo\nExec=\"" +
                program +
                "\" %u\n"
                "MimeType=text/x-terravo;x-scheme-handler/terravo-installed;\n");
  EXPECT_TRUE(app->IsURLSchemeRegistered("terravo-installed", id, ""));
  ASSERT_EQ(errorOf(app->UnregisterURLScheme("terravo-installed", id, "")), "");
  // An entry that lists types of its own stays after its last scheme is removed.
  EXPECT_NE(readFile(path)->find("\nMimeType=text/x-terravo;\n"), std::string::npos) << "kept: shown in menus";
  fs::remove(path);
}

TEST_F(DesktopEntryTest, TheInstalledEntryOfThatNameIsTheStartAndComesBackAfterwards) {
  // Installed in a system data folder, not the user's.
  const std::string id = "org.terravo.System";
  // The sandbox's share folder plays the part of a system data folder, outside the user's own.
  const std::string installed = t::sandboxRoot() + "/share/applications/" + id + ".desktop";
  const std::string program = installedProgram();
  t::write(installed, "[Desktop Entry]\nType=Application\nName=Terravo\nIcon=terravo\nCategories=Game;\nExec=\"" +
                          program + "\"\n");
  const std::string path = desktop::applicationPath(id);
  // Registration looks the installed entry up through GIO, so the test waits until GIO has seen
  // it.
  ASSERT_TRUE(knownToGio(id));
  auto app = controller(program);
  ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo-system", id, "Links")), "");
  // The user's copy keeps the installed entry's keys, replaces Exec, names its source in
  // X-Wexa-Copied-From and adds MimeType.
  EXPECT_EQ(readFile(path), "[Desktop Entry]\nType=Application\nName=Terravo\nIcon=terravo\nCategories=Game;\nExec=\"" +
                                program + "\" %u\nX-Wexa-Copied-From=" + installed +
                                "\nMimeType=x-scheme-handler/terravo-system;\n")
      << "the user's copy keeps the installed entry's name, icon and menus";
  EXPECT_TRUE(app->IsURLSchemeRegistered("terravo-system", id, ""));
  ASSERT_EQ(errorOf(app->UnregisterURLScheme("terravo-system", id, "")), "");
  // The copy listed only the scheme, so it goes with it; the installed entry is untouched.
  EXPECT_FALSE(fs::exists(path)) << "the copy goes with its last scheme";
  EXPECT_TRUE(fs::exists(installed));
  fs::remove(installed);
}

// The copy of an installed entry that lists types of its own goes when only
// those remain, and also when the installed entry it names is gone; a type
// the user added to the copy keeps it.
TEST_F(DesktopEntryTest, TheCopyGoesWhenOnlyTheInstalledEntrysOwnTypesRemain) {
  struct Case {
    const char* id;
    // Inserted into the copy right after the installed entry's own type.
    const char* added;  // a type the user adds to the copy, or null
    bool uninstall;     // the installed entry is gone before unregistering
    bool copyStays;
  };
  // The copy goes when only the installed entry's types remain, and also when that entry was
  // deleted before unregistering; a type added by the user keeps the copy.
  const Case cases[] = {
      {"org.terravo.Typed", nullptr, false, false},
      {"org.terravo.Uninstalled", nullptr, true, false},
      {"org.terravo.UserTyped", "text/x-user", false, true},
  };
  const std::string program = installedProgram();
  auto app = controller(program);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string installed = t::sandboxRoot() + "/share/applications/" + c.id + ".desktop";
    t::write(installed, "[Desktop Entry]\nType=Application\nName=Terravo\nExec=\"" + program +
                            "\" %f\nMimeType=text/x-terravo;\n");
    const std::string path = desktop::applicationPath(c.id);
    ASSERT_TRUE(knownToGio(c.id));
    ASSERT_EQ(errorOf(app->RegisterURLScheme("terravo-typed", c.id, "")), "");
    const auto copy = readFile(path);
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->find("MimeType=text/x-terravo;x-scheme-handler/terravo-typed;\n"), std::string::npos) << *copy;
    if (c.added != nullptr) {
      std::string edited = *copy;
      const std::string key = "MimeType=text/x-terravo;";
      // Inserted right after the installed type, so the kept line reads
      // "text/x-terravo;text/x-user;".
      edited.insert(edited.find(key) + key.size(), std::string(c.added) + ";");
      t::write(path, edited);
    }
    // Removing the installed entry first tests that a copy whose source is gone is deleted as
    // well.
    if (c.uninstall) fs::remove(installed);
    ASSERT_EQ(errorOf(app->UnregisterURLScheme("terravo-typed", c.id, "")), "");
    EXPECT_EQ(fs::exists(path), c.copyStays);
    if (c.copyStays) {
      const auto kept = readFile(path);
      EXPECT_NE(kept->find("MimeType=text/x-terravo;text/x-user;\n"), std::string::npos) << *kept;
    }
    // Both files are removed in every case, so each case's id starts with neither the installed
    // entry nor a copy.
    fs::remove(installed);
    fs::remove(path);
  }
}

}  // namespace
}  // namespace wexa::gtk
