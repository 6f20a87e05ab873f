/*
 * Checks the injected scripts against exact expected text. The embedded body must equal the bridge
 * script file, and Script must wrap that body in a function call whose argument is the
 * configuration JSON. Every configuration text must be escaped for an HTML script element and for
 * older script engines. TitleBarScript must divide the geometry by the zoom factor, falling back
 * to 1.
 */
#include "wexa/internal/bridge/bridge.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using wexa::bridge::Script;
using wexa::bridge::scriptBody;
using wexa::bridge::TitleBar;
using wexa::bridge::TitleBarScript;

TEST(BridgeScript, BodyIsTheScriptFile) {
  // WEXA_BRIDGE_JS must expand to the path of the script file. It is read in binary mode, so line
  // ends arrive unconverted for the CR removal below.
  std::ifstream in(WEXA_BRIDGE_JS, std::ios::binary);
  ASSERT_TRUE(in) << WEXA_BRIDGE_JS;
  std::stringstream file;
  file << in.rdbuf();
  std::string text = file.str();
  std::erase(text, '\r');  // a checkout with CRLF line ends still embeds LF
  EXPECT_EQ(std::string(scriptBody), text);
}

TEST(BridgeScript, WrapsTheBodyAroundTheConfiguration) {
  const std::string s = Script("win32", 7, "0.2.3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  const std::string head = "(function(__WEXA_CONFIG__){\n" + std::string(scriptBody) + "})(";
  const std::string tail =
      R"({"platform":"win32","windowId":7,"version":"0.2.3","secret":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"});)";
  // Comparing the sizes first means the two substrings below together cover the whole script.
  ASSERT_EQ(s.size(), head.size() + tail.size());
  EXPECT_EQ(s.substr(0, head.size()), head);
  EXPECT_EQ(s.substr(head.size()), tail);
}

TEST(BridgeScript, LargeWindowIdsStayIntegers) {
  // The id exceeds 2^53, past which a double cannot hold every integer, so it comes out exact only
  // if it is written from the 64-bit integer.
  const std::string s = Script("linux", 9007199254740993, "1", "S");
  EXPECT_TRUE(s.ends_with(R"({"platform":"linux","windowId":9007199254740993,"version":"1","secret":"S"});)")) << s;
}

// Every text of the configuration is escaped so that the script can sit in
// an HTML script element and in any script engine.
TEST(BridgeScript, EscapesTextsForScript) {
  struct Case {
    const char* in;
    const char* want;  // the JSON string, quotes included
  };
  const Case cases[] = {
      {"</script>", R"("\u003c/script\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"\xE2\x80\xAA", "\"\xE2\x80\xAA\""},  // U+202A is left alone
      {"quote\" back\\ nl\n", R"("quote\" back\\ nl\n")"},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},  // invalid UTF-8 becomes U+FFFD
  };
  // Only the tail after the body is compared. The same input goes into platform, version and
  // secret, so all three texts must be escaped alike.
  for (const auto& c : cases) {
    const std::string want = std::string(R"(})({"platform":)") + c.want + R"(,"windowId":1,"version":)" + c.want +
                             R"(,"secret":)" + c.want + "});";
    const std::string s = Script(c.in, 1, c.in, c.in);
    ASSERT_GE(s.size(), want.size()) << c.in;
    EXPECT_EQ(s.substr(s.size() - want.size()), want) << c.in;
  }
}

TEST(TitleBarScript, DividesByTheZoomFactor) {
  struct Case {
    TitleBar geometry;
    double zoom;
    const char* wantPayload;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Payload values are doubles and print with a decimal point; for example, 138 / 1.25 gives
  // 110.4. A zoom of 0, a negative zoom or NaN (for which zoom > 0 is false) leaves the values
  // undivided.
  const Case cases[] = {
      {{32, 0, 138}, 1, R"({"height":32.0,"left":0.0,"right":138.0})"},
      {{32, 10, 138}, 2, R"({"height":16.0,"left":5.0,"right":69.0})"},
      {{40, 0, 138}, 1.25, R"({"height":32.0,"left":0.0,"right":110.4})"},
      {{32, 4, 138}, 0.5, R"({"height":64.0,"left":8.0,"right":276.0})"},
      {{32, 0, 138}, 0, R"({"height":32.0,"left":0.0,"right":138.0})"},
      {{32, 0, 138}, -2, R"({"height":32.0,"left":0.0,"right":138.0})"},
      {{32, 0, 138}, nan, R"({"height":32.0,"left":0.0,"right":138.0})"},
      {{0, 0, 0}, 1, R"({"height":0.0,"left":0.0,"right":0.0})"},
  };
  for (const auto& c : cases) {
    const std::string want =
        std::string(R"(window.__wexa&&window.__wexa.receive({"t":"event","n":"wexa:title-bar","p":)") + c.wantPayload +
        "});";
    EXPECT_EQ(TitleBarScript(c.geometry, c.zoom), want) << "zoom " << c.zoom;
  }
}

}  // namespace
