// The terrain generator: heights, climate, surfaces and biomes, trees, chunks.
#include <algorithm>
#include <cmath>

#include "exact_pow.hpp"
#include "world.hpp"

namespace terravo {

namespace {

// Coordinate arithmetic wraps on the two's-complement bits, so chunk
// coordinates anywhere in the signed 64-bit range are well defined.
constexpr std::int64_t wrapAdd(std::int64_t a, std::int64_t b) noexcept {
  // Unsigned arithmetic wraps modulo 2^64 without undefined behaviour, and converting back gives
  // the two's-complement result.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapSub(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapMul(std::int64_t a, std::uint64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * b);
}
// Rounds toward negative infinity. Example: floorDiv(-3, 5) first gives 0, the remainder -3 is
// non-zero and the signs differ, so the result is -1. Block -3 therefore falls in cell -1, which
// covers blocks -5 to -1.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The highest density of any biome. A draw at or above it can make no tree anywhere, so callers
// skip the costly column lookup.
constexpr double maxTreeDensity = *std::ranges::max_element(treeDensity);

// Where a tree cell puts its trunk, and the hash that decides the rest.
struct CellDraw {
  std::int64_t tx;
  std::int64_t tz;
  std::uint64_t c;
  double chance;
};

// A pure function of seed and cell, so every chunk that looks at a cell sees the same trunk. c % 5
// and (c / 5) % 5 put the trunk inside the 5x5 cell; with c % 5 = 3, tx = 5 * cellX + 3. Bits 32
// to 47 give chance in [0, 1].
CellDraw drawCell(std::int64_t seed, std::int64_t cellX, std::int64_t cellZ) noexcept {
  std::uint64_t state = static_cast<std::uint64_t>(cellX) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(seed) ^
                        static_cast<std::uint64_t>(cellZ) * 0xC2B2AE3D27D4EB4FULL;
  const std::uint64_t c = splitMix64(state);
  return {
      wrapAdd(wrapMul(cellX, 5), static_cast<std::int64_t>(c % 5)),
      wrapAdd(wrapMul(cellZ, 5), static_cast<std::int64_t>((c / 5) % 5)),
      c,
      static_cast<double>(static_cast<std::uint16_t>(c >> 32)) / 65535.0,
  };
}

}  // namespace

// Clamps Scale to at least 1 and Octaves to 1..maxOctaves before storing p. Parameters that clamp
// alike then form equal cache keys. Each noise field gets its own seed offset, 0 to 5.
generator newGenerator(Params p) {
  generator g;
  g.seed = SeedFromText(p.Seed);
  if (p.Scale < 1) p.Scale = 1;
  if (p.Octaves <= 0) p.Octaves = 1;
  if (p.Octaves > maxOctaves) p.Octaves = maxOctaves;
  g.height = NewPerlin(g.seed);
  g.continent = NewPerlin(wrapAdd(g.seed, 1));
  g.temp = NewPerlin(wrapAdd(g.seed, 2));
  g.humid = NewPerlin(wrapAdd(g.seed, 3));
  g.ridge = NewPerlin(wrapAdd(g.seed, 4));
  g.mountains = NewPerlin(wrapAdd(g.seed, 5));
  g.amplitude = p.Amplitude;
  g.sea = static_cast<double>(p.SeaLevel);
  g.scale = p.Scale;
  // Moved last, so g.p holds the clamped values that World uses as its cache key.
  g.p = std::move(p);
  return g;
}

std::int64_t generator::groundHeight(std::int64_t x, std::int64_t z) const noexcept {
  const double nx = static_cast<double>(x) / scale;
  const double nz = static_cast<double>(z) / scale;
  const double f = height.FBM(nx, nz, p.Octaves, p.Persistence, p.Lacunarity);
  // Example: with Redistribution 1, amplitude 40 and sea 40, e = 0.5 gives min(0.9, 1.25) = 0.9
  // and h = 76. Any e from about 0.69 up hits the 1.25 cap.
  const double e = 0.7 * f + 0.3 * continent.Noise2(0.25 * nx, 0.25 * nz) + 0.08;
  double h = 0;
  // Powers through portablePow: the C library's pow rounds differently from
  // one platform (and one processor) to another.
  if (e >= 0) {
    h = portablePow(std::min(1.8 * e, 1.25), p.Redistribution) * amplitude + sea;
  } else {
    // Below zero the height drops linearly under sea level, at 0.6 of the amplitude.
    h = (amplitude * e) * 0.6 + sea;
  }
  if (p.Ridges > 0) {
    // w is the product of two smoothsteps; when the first is 0 (or not a
    // number) w cannot be positive, so the mountain noise is not needed.
    const double s = smoothstep(0.02, 0.2, e);
    if (s > 0) {
      const double m = mountains.FBM(71.3 + nx / 3, nz / 3 - 17.9, 2, 0.5, 2);
      const double w = s * smoothstep(-0.05, 0.25, m);
      if (w > 0) {
        const double r =
            portablePow(ridge.Ridged(nx * 1.5, nz * 1.5, std::max<std::int64_t>(p.Octaves - 1, 1), 0.5, 2.1), 1.6);
        // The ridge term is added to the base height, scaled by the blend weight, Ridges and the
        // amplitude.
        h = ((w * r) * p.Ridges) * amplitude + h;
      }
    }
  }
  h = std::round(h);
  // A height that is not a number (possible only with degenerate parameters,
  // such as infinity times a zero amplitude) counts as the lowest layer.
  if (!(h >= 1)) return 1;
  // With the floor of 1 above, the height stays in 1..120, so it fits the single height byte of a
  // column.
  if (h > 120) return 120;
  return static_cast<std::int64_t>(h);
}

Climate generator::climate(std::int64_t x, std::int64_t z) const noexcept {
  // Climate uses five times the terrain scale, so it changes more slowly than the ground. j is
  // fine-grained noise that raises temperature and lowers humidity by the same amount.
  const double s = 5 * scale;
  const double cx = static_cast<double>(x) / s;
  const double cz = static_cast<double>(z) / s;
  const double j = temp.Noise2(static_cast<double>(x) / 13 + 0.5, static_cast<double>(z) / 13 + 0.5);
  return {
      temp.FBM(cx, cz, 3, 0.5, 2) * 1.6 + 0.07 * j,
      1.6 * humid.FBM(31.7 + cx, cz - 12.3, 3, 0.5, 2) - 0.07 * j,
  };
}

Column generator::column(std::int64_t x, std::int64_t z) const noexcept {
  return classify(groundHeight(x, z), x, z);
}

Column generator::classify(std::int64_t h, std::int64_t x, std::int64_t z) const noexcept {
  const std::int64_t seaLevel = p.SeaLevel;
  // Deep water and peaks do not depend on the climate, which is costly.
  if (h < seaLevel && h < seaLevel - 6) return {h, Block::Gravel, Biome::Ocean};
  const auto hd = static_cast<double>(h);
  if (h > seaLevel && (hd > 1.1 * amplitude + sea || h > 104)) return {h, Block::Snow, Biome::Peaks};

  // The first matching rule wins. Example: t = 0.3 with hum = -0.2 gives Desert, while t = 0.3
  // with hum = 0 falls through to Savanna.
  const auto [t, hum] = climate(x, z);
  const bool cold = t < -0.3;
  if (h < seaLevel) return {h, cold ? Block::Gravel : Block::Sand, Biome::Ocean};
  // Cold ground at exactly sea level is not beach and is classed by the rules below.
  if (h == seaLevel && !cold) return {h, Block::Sand, Biome::Beach};
  if (hd > 1.1 * amplitude + sea || h > 104) return {h, Block::Snow, Biome::Peaks};
  if (hd > 0.7 * amplitude + sea) return {h, cold ? Block::Snow : Block::Stone, Biome::Mountains};
  if (t > 0.25 && hum < -0.1) return {h, Block::Sand, Biome::Desert};
  if (t > 0.25 && hum > 0.2) return {h, Block::JungleGrass, Biome::Jungle};
  if (t > 0.25) return {h, Block::DryGrass, Biome::Savanna};
  if (cold && hum > 0) return {h, Block::Grass, Biome::Taiga};
  if (cold) return {h, Block::Snow, Biome::Tundra};
  if (hum > 0.05) return {h, Block::Grass, Biome::Forest};
  return {h, Block::Grass, Biome::Plains};
}

std::optional<tree> generator::treeIn(std::int64_t cellX, std::int64_t cellZ) const noexcept {
  const CellDraw d = drawCell(seed, cellX, cellZ);
  if (d.chance >= maxTreeDensity) return std::nullopt;  // no biome is that dense
  return treeAt(d.tx, d.tz, d.c, column(d.tx, d.tz));
}

std::optional<tree> generator::treeAt(std::int64_t tx, std::int64_t tz, std::uint64_t c, const Column& col) const noexcept {
  // Recomputes the same chance as drawCell from the same bits and compares it with this biome's
  // density. f, from the top bits, adds 0 to 2 blocks of trunk.
  const double chance = static_cast<double>(static_cast<std::uint16_t>(c >> 32)) / 65535.0;
  if (chance >= treeDensity[static_cast<std::size_t>(col.biome)]) return std::nullopt;
  const auto f = static_cast<std::int64_t>((c >> 48) % 3);
  tree t{tx, tz, col.height, 4 + f, Block::Leaves, Block::Wood, 2};
  if (col.biome == Biome::Desert && col.block == Block::Sand) {
    t.trunkHeight = 1 + f;
    t.trunk = Block::Cactus;
    t.radius = 0;
  } else if (col.biome == Biome::Taiga || col.biome == Biome::Tundra) {
    t.leaves = Block::Fir;
    t.radius = 1;
    t.trunkHeight = 6 + f;
  } else if (col.biome == Biome::Jungle) {
    t.trunkHeight = 7 + f;
  } else if (col.block != Block::Grass && col.block != Block::DryGrass) {
    return std::nullopt;
  }
  return t;
}

ChunkData generator::generate(std::int64_t cx, std::int64_t cz) const noexcept {
  // Each chunk spans 16 blocks per axis, so its first block is 16 * cx.
  const std::int64_t ox = wrapMul(cx, 16);
  const std::int64_t oz = wrapMul(cz, 16);
  ChunkData out{};
  constexpr auto side = static_cast<std::int64_t>(chunkSide);
  for (std::int64_t lz = 0; lz < side; ++lz) {
    for (std::int64_t lx = 0; lx < side; ++lx) {
      const Column col = column(wrapAdd(ox, lx), wrapAdd(oz, lz));
      // Columns are stored row by row along z: column (lx, lz) starts at byte (lz * side + lx) *
      // columnBytes.
      std::uint8_t* b = &out[static_cast<std::size_t>(lz * side + lx) * columnBytes];
      b[colH] = static_cast<std::uint8_t>(col.height);
      b[colBlock] = static_cast<std::uint8_t>(col.block);
      b[colBiome] = static_cast<std::uint8_t>(col.biome);
    }
  }
  // With trees off, the feature bytes stay zero from out{}.
  if (!p.Trees) return out;

  const auto local = [](std::int64_t v) -> std::optional<std::size_t> {
    if (v < 0 || v >= side) return std::nullopt;
    return static_cast<std::size_t>(v);
  };
  // Leaves reach up to 2 blocks from a trunk, so cells with trunks up to 2 blocks outside the
  // chunk are included. For ox = 0 that is cells -1 to 3, blocks -5 to 19.
  const std::int64_t cellZ0 = floorDiv(wrapSub(oz, 2), 5);
  const std::int64_t cellZ1 = floorDiv(wrapAdd(oz, 18), 5);
  const std::int64_t cellX0 = floorDiv(wrapSub(ox, 2), 5);
  const std::int64_t cellX1 = floorDiv(wrapAdd(ox, 18), 5);
  for (std::int64_t cellZ = cellZ0; cellZ <= cellZ1; ++cellZ) {
    for (std::int64_t cellX = cellX0; cellX <= cellX1; ++cellX) {
      const CellDraw d = drawCell(seed, cellX, cellZ);
      if (d.chance >= maxTreeDensity) continue;
      // A trunk inside this chunk reuses the column computed above.
      Column col{};
      const auto tlx = local(wrapSub(d.tx, ox));
      const auto tlz = local(wrapSub(d.tz, oz));
      if (tlx && tlz) {
        const std::uint8_t* b = &out[(*tlz * chunkSide + *tlx) * columnBytes];
        col = {b[colH], static_cast<Block>(b[colBlock]), static_cast<Biome>(b[colBiome])};
      } else {
        col = column(d.tx, d.tz);
      }
      const auto t = treeAt(d.tx, d.tz, d.c, col);
      if (!t) continue;
      const std::int64_t top = t->base + t->trunkHeight;
      const std::int64_t r = t->radius;
      // Walks the (2r+1) square around the trunk and writes only the columns inside this chunk.
      for (std::int64_t dz = -r; dz <= r; ++dz) {
        for (std::int64_t dx = -r; dx <= r; ++dx) {
          const auto lx = local(wrapSub(wrapAdd(t->x, dx), ox));
          const auto lz = local(wrapSub(wrapAdd(t->z, dz), oz));
          if (!lx || !lz) continue;
          // For radius 2 this trims the corners: (2, 2) gives 8 > 5 and is skipped, while (2, 1)
          // gives 5 and is kept. Radius 1 keeps its whole 3x3.
          if (r >= 2 && dx * dx + dz * dz > r * r + 1) continue;
          std::uint8_t* b = &out[(*lz * chunkSide + *lx) * columnBytes];
          // The trunk column holds the trunk from base + 1 to top. A leafy tree (r > 0) also gets
          // a leaf cap one block above, so a cactus gets none.
          if (dx == 0 && dz == 0) {
            b[colF1From] = static_cast<std::uint8_t>(t->base + 1);
            b[colF1To] = static_cast<std::uint8_t>(top);
            b[colF1Block] = static_cast<std::uint8_t>(t->trunk);
            if (r > 0) {
              b[colF2To] = static_cast<std::uint8_t>(top + 1);
              b[colF2Block] = static_cast<std::uint8_t>(t->leaves);
            }
          } else if (b[colF1Block] == 0) {
            b[colF1From] = static_cast<std::uint8_t>(top - 1);
            b[colF1To] = static_cast<std::uint8_t>(top);
            b[colF1Block] = static_cast<std::uint8_t>(t->leaves);
          }
        }
      }
    }
  }
  return out;
}

}  // namespace terravo
