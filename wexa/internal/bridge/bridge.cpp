#include "wexa/internal/bridge/bridge.hpp"

#include <nlohmann/json.hpp>

namespace wexa::bridge {

namespace {

// JSON that goes into script text verbatim: beyond what the encoder does,
// "<", ">" and "&" are escaped (so the text can sit inside an HTML script
// element) and so are U+2028 and U+2029 (line terminators in older script
// engines). Outside strings, JSON text never contains any of them.
std::string scriptJSON(const nlohmann::ordered_json& value) {
  const std::string in = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(in.size() + 16);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
               (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Script(std::string_view platform, std::int64_t windowId, std::string_view version,
                   std::string_view secret) {
  nlohmann::ordered_json config;
  config["platform"] = platform;
  config["windowId"] = windowId;
  config["version"] = version;
  config["secret"] = secret;
  const std::string configText = scriptJSON(config);

  constexpr std::string_view head = "(function(__WEXA_CONFIG__){\n";
  constexpr std::string_view tail = "})(";
  std::string out;
  out.reserve(head.size() + scriptBody.size() + tail.size() + configText.size() + 2);
  out += head;
  out += scriptBody;
  out += tail;
  out += configText;
  out += ");";
  return out;
}

std::string TitleBarScript(TitleBar geometry, double zoom) {
  if (!(zoom > 0)) zoom = 1;
  nlohmann::ordered_json payload;
  payload["height"] = geometry.Height / zoom;
  payload["left"] = geometry.Left / zoom;
  payload["right"] = geometry.Right / zoom;
  return R"(window.__wexa&&window.__wexa.receive({"t":"event","n":"wexa:title-bar","p":)" + scriptJSON(payload) + "});";
}

}  // namespace wexa::bridge
