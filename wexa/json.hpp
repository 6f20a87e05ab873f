// JSON text with the host's reading rules: member names are matched
// case-sensitively, a name repeated within one object is refused, text that
// is not valid UTF-8 is refused, and values may nest at most maxJSONDepth
// levels deep. Every text from a page or from disk is read through here, so
// nothing that works on a parsed value (copies, dumps, decoders) can be made
// to recurse without bound.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wexa {

using JSON = nlohmann::json;

// The deepest nesting of arrays and objects accepted: a top-level array
// holding an object is two levels. Far above anything a program sends.
inline constexpr int maxJSONDepth = 512;

// Parses one JSON text. The error is a one-line description of the first
// problem found ("nesting deeper than 512 levels" for a text that nests too
// deeply).
std::expected<JSON, std::string> parseJSON(std::string_view text);

// Parses one JSON text with the lenient rules of older files: a member name
// repeated within one object is allowed, the last value winning. Invalid
// UTF-8 and too deep nesting are still refused.
std::expected<JSON, std::string> parseJSONLenient(std::string_view text);

// parseJSONLenient keeping the members of objects in the text's order, for
// files kept from earlier versions: containers nested deeper than
// maxJSONDepth are cut out as parseJSONPruned does, so that the readable
// parts of a damaged file are still read.
std::expected<nlohmann::ordered_json, std::string> parseOrderedJSONLenient(std::string_view text);

// A text read with parseJSON's rules except that containers nested deeper
// than maxJSONDepth are cut out of the value instead of failing the whole
// text, so that a reader can still see the shallow parts of a message, such
// as whom to answer, and refuse the rest. Where `pruned` is set, the members
// and elements that held a cut container are not to be used.
struct PrunedJSON {
  JSON value;
  bool pruned = false;  // something nested too deeply was left out
};
std::expected<PrunedJSON, std::string> parseJSONPruned(std::string_view text);

}  // namespace wexa
