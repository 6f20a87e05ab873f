#include "json.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace wexa {

namespace {

struct DuplicateName {
  std::string name;
};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string plainMessage(const char* what) {
  std::string_view m = what;
  if (!m.empty() && m.front() == '[') {
    if (const auto end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

}  // namespace

std::expected<JSON, std::string> parseJSON(std::string_view text) {
  // One set of member names per object being read, innermost last.
  std::vector<std::unordered_set<std::string>> names;
  const JSON::parser_callback_t check = [&names](int /*depth*/, JSON::parse_event_t event, JSON& parsed) {
    switch (event) {
      case JSON::parse_event_t::object_start:
        names.emplace_back();
        break;
      case JSON::parse_event_t::object_end:
        names.pop_back();
        break;
      case JSON::parse_event_t::key:
        if (!names.back().insert(parsed.get_ref<const std::string&>()).second) {
          throw DuplicateName{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return JSON::parse(text.begin(), text.end(), check);
  } catch (const DuplicateName& d) {
    return std::unexpected("duplicate member name " + JSON(d.name).dump());
  } catch (const JSON::exception& e) {
    return std::unexpected(plainMessage(e.what()));
  }
}

std::expected<JSON, std::string> parseJSONLenient(std::string_view text) {
  try {
    return JSON::parse(text.begin(), text.end());
  } catch (const JSON::exception& e) {
    return std::unexpected(plainMessage(e.what()));
  }
}

}  // namespace wexa
