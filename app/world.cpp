#include "world.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "wexa/json.hpp"

namespace terravo {

namespace {

using wexa::JSON;

std::expected<void, std::string> readDouble(const JSON& v, std::string_view key, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return std::unexpected(fmt::format("field \"{}\": want a number, not {}", key, v.type_name()));
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::unexpected(fmt::format("field \"{}\": number out of range", key));
  out = d;
  return {};
}

std::expected<void, std::string> readInt(const JSON& v, std::string_view key, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_float()) return std::unexpected(fmt::format("field \"{}\": {} is not an integer", key, v.dump()));
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(fmt::format("field \"{}\": {} is out of range", key, v.dump()));
  }
  if (!v.is_number()) return std::unexpected(fmt::format("field \"{}\": want an integer, not {}", key, v.type_name()));
  out = v.get<std::int64_t>();
  return {};
}

}  // namespace

std::expected<Params, std::string> decodeParams(std::string_view json) {
  auto doc = wexa::parseJSON(json);
  if (!doc) return std::unexpected(doc.error());
  Params p;
  if (doc->is_null()) return p;
  if (!doc->is_object()) return std::unexpected(fmt::format("want an object of parameters, not {}", doc->type_name()));
  for (const auto& [key, v] : doc->items()) {
    std::expected<void, std::string> r;
    if (key == "seed") {
      if (v.is_string()) p.Seed = v.get<std::string>();
      else if (!v.is_null()) r = std::unexpected(fmt::format("field \"seed\": want a string, not {}", v.type_name()));
    } else if (key == "trees") {
      if (v.is_boolean()) p.Trees = v.get<bool>();
      else if (!v.is_null()) r = std::unexpected(fmt::format("field \"trees\": want a boolean, not {}", v.type_name()));
    } else if (key == "scale") {
      r = readDouble(v, key, p.Scale);
    } else if (key == "octaves") {
      r = readInt(v, key, p.Octaves);
    } else if (key == "persistence") {
      r = readDouble(v, key, p.Persistence);
    } else if (key == "lacunarity") {
      r = readDouble(v, key, p.Lacunarity);
    } else if (key == "amplitude") {
      r = readDouble(v, key, p.Amplitude);
    } else if (key == "redistribution") {
      r = readDouble(v, key, p.Redistribution);
    } else if (key == "seaLevel") {
      r = readInt(v, key, p.SeaLevel);
    } else if (key == "ridges") {
      r = readDouble(v, key, p.Ridges);
    }
    if (!r) return std::unexpected(r.error());
  }
  return p;
}

std::vector<ChunkPos> spiral(std::int64_t cx, std::int64_t cz, std::int64_t radius) {
  if (radius <= 0) return {};
  if (radius > maxRadius) throw std::length_error(fmt::format("radius {} is above the maximum of {}", radius, maxRadius));
  struct Entry {
    std::int64_t key;
    ChunkPos pos;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(4 * radius * radius));
  for (std::int64_t dz = -radius; dz < radius; ++dz) {
    for (std::int64_t dx = -radius; dx < radius; ++dx) {
      const std::int64_t kx = 2 * dx + 1;
      const std::int64_t kz = 2 * dz + 1;
      // Coordinates wrap like every chunk coordinate.
      const auto x = static_cast<std::int64_t>(static_cast<std::uint64_t>(cx) + static_cast<std::uint64_t>(dx));
      const auto z = static_cast<std::int64_t>(static_cast<std::uint64_t>(cz) + static_cast<std::uint64_t>(dz));
      entries.push_back({kx * kx + kz * kz, {x, z}});
    }
  }
  std::ranges::stable_sort(entries, {}, &Entry::key);
  std::vector<ChunkPos> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.pos);
  return out;
}

std::optional<std::int64_t> parseInt64(std::string_view text) noexcept {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace terravo
