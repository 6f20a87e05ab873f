/*
 * Decodes viewer parameters, orders the chunks of a square by distance from its corner point, and
 * parses decimal integers strictly.
 */
#include "world.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace terravo {

std::expected<Params, std::string> decodeParams(std::string_view json) {
  auto p = wexa::decodeJSON<Params>(json);
  if (!p) return std::unexpected(p.error().message());
  return std::move(*p);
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
      // Keys are the squared distance of each chunk's centre from the corner, in half-chunks: with
      // radius 1 the four chunks all get key 2, so row order decides.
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
  // from_chars takes no plus sign, so it is stripped here; a minus after it would otherwise be
  // accepted.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Empty text, a value out of range and trailing characters such as spaces all give no value.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace terravo
