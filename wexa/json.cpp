#include "json.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace wexa {

namespace {

struct DuplicateName {
  std::string name;
};
struct TooDeep {};

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string plainMessage(const char* what) {
  std::string_view m = what;
  if (!m.empty() && m.front() == '[') {
    if (const auto end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

enum class TooDeepMeans { failure, pruning };

// The parser's callback enforcing the rules. `depth` is the number of
// containers around the event: 0 for the start of a top-level array, so a
// container starting at depth maxJSONDepth would be one level too many.
template <typename Json>
class Rules {
 public:
  Rules(bool uniqueNames, TooDeepMeans tooDeep) : uniqueNames_(uniqueNames), tooDeep_(tooDeep) {}

  bool operator()(int depth, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth >= maxJSONDepth) {
          if (tooDeep_ == TooDeepMeans::failure) throw TooDeep{};
          pruned_ = true;
          return false;  // the container, and all within it, is left out
        }
        if (uniqueNames_ && event == Event::object_start) names_.emplace_back();
        return true;
      case Event::object_end:
        // Reported only for objects that were kept.
        if (uniqueNames_) names_.pop_back();
        return true;
      case Event::key:
        // Keys of left-out objects come deeper than any kept object's.
        if (uniqueNames_ && depth <= maxJSONDepth &&
            !names_.back().insert(parsed.template get_ref<const std::string&>()).second) {
          throw DuplicateName{parsed.template get<std::string>()};
        }
        return true;
      default:
        return true;
    }
  }

  [[nodiscard]] bool pruned() const { return pruned_; }

 private:
  bool uniqueNames_;
  TooDeepMeans tooDeep_;
  bool pruned_ = false;
  // One set of member names per object being read, innermost last.
  std::vector<std::unordered_set<std::string>> names_;
};

template <typename Json>
std::expected<Json, std::string> parseWith(std::string_view text, Rules<Json>& rules) {
  try {
    return Json::parse(text.begin(), text.end(),
                       [&rules](int depth, typename Json::parse_event_t event, Json& parsed) {
                         return rules(depth, event, parsed);
                       });
  } catch (const DuplicateName& d) {
    return std::unexpected("duplicate member name " + JSON(d.name).dump());
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("nesting deeper than {} levels", maxJSONDepth));
  } catch (const typename Json::exception& e) {
    return std::unexpected(plainMessage(e.what()));
  }
}

}  // namespace

std::expected<JSON, std::string> parseJSON(std::string_view text) {
  Rules<JSON> rules(true, TooDeepMeans::failure);
  return parseWith(text, rules);
}

std::expected<JSON, std::string> parseJSONLenient(std::string_view text) {
  Rules<JSON> rules(false, TooDeepMeans::failure);
  return parseWith(text, rules);
}

std::expected<nlohmann::ordered_json, std::string> parseOrderedJSONLenient(std::string_view text) {
  Rules<nlohmann::ordered_json> rules(false, TooDeepMeans::pruning);
  return parseWith(text, rules);
}

std::expected<PrunedJSON, std::string> parseJSONPruned(std::string_view text) {
  Rules<JSON> rules(true, TooDeepMeans::pruning);
  auto v = parseWith(text, rules);
  if (!v) return std::unexpected(std::move(v.error()));
  return PrunedJSON{std::move(*v), rules.pruned()};
}

}  // namespace wexa
