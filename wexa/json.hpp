// JSON text with the host's reading rules: member names are matched
// case-sensitively, a name repeated within one object is refused, and text
// that is not valid UTF-8 is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wexa {

using JSON = nlohmann::json;

// Parses one JSON text. The error is a one-line description of the first
// problem found.
std::expected<JSON, std::string> parseJSON(std::string_view text);

// Parses one JSON text with the lenient rules of older files: a member name
// repeated within one object is allowed, the last value winning. Invalid
// UTF-8 is still refused.
std::expected<JSON, std::string> parseJSONLenient(std::string_view text);

}  // namespace wexa
