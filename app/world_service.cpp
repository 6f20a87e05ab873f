#include "world_service.hpp"

#include <bit>
#include <functional>

namespace terravo {

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2); }

// Equal doubles hash alike: 0.0 and -0.0 compare equal.
std::size_t hashDouble(double d) { return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d)); }

}  // namespace

std::size_t World::keyHash::operator()(const chunkKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.p.Seed);
  mix(h, hashDouble(k.p.Scale));
  mix(h, std::hash<std::int64_t>{}(k.p.Octaves));
  mix(h, hashDouble(k.p.Persistence));
  mix(h, hashDouble(k.p.Lacunarity));
  mix(h, hashDouble(k.p.Amplitude));
  mix(h, hashDouble(k.p.Redistribution));
  mix(h, std::hash<std::int64_t>{}(k.p.SeaLevel));
  mix(h, hashDouble(k.p.Ridges));
  mix(h, k.p.Trees ? 1 : 0);
  mix(h, std::hash<std::int64_t>{}(k.cx));
  mix(h, std::hash<std::int64_t>{}(k.cz));
  return h;
}

World::Result World::chunk(const generator& g, std::int64_t cx, std::int64_t cz) {
  chunkKey key{g.p, cx, cz};
  {
    const std::lock_guard lock(mu);
    if (cache) {
      if (const auto it = cache->find(key); it != cache->end()) return {cx, cz, it->second, true};
    }
  }
  auto data = std::make_shared<const ChunkData>(g.generate(cx, cz));
  {
    const std::lock_guard lock(mu);
    if (!cache || cache->size() > maxCachedChunks) cache.emplace();
    (*cache)[std::move(key)] = data;
  }
  return {cx, cz, std::move(data), false};
}

terravo::Chunk World::Generate(Params p, std::int64_t cx, std::int64_t cz) {
  const auto r = chunk(newGenerator(std::move(p)), cx, cz);
  return {r.x, r.z, std::vector<std::uint8_t>(r.data->begin(), r.data->end()), r.cached};
}

void World::ClearCache() {
  const std::lock_guard lock(mu);
  cache.reset();
}

std::string World::ResolveSeed(std::string seed) { return std::to_string(SeedFromText(seed)); }

std::size_t World::cached() const {
  const std::lock_guard lock(mu);
  return cache ? cache->size() : 0;
}

}  // namespace terravo
