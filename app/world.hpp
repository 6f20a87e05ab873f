// The terrain generator and its chunk format: parameters, biomes, blocks,
// per-column height, climate and surface, tree placement, whole chunks, and
// the spiral order in which squares of chunks are delivered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "noise.hpp"
#include "wexa/codec.hpp"

namespace terravo {

// Generation parameters, as the viewer sends them (JSON keys in comments).
struct Params {
  std::string Seed;            // "seed": seed text, see SeedFromText
  double Scale = 0;            // "scale": blocks per noise cell; below 1 counts as 1
  std::int64_t Octaves = 0;    // "octaves": height octaves; below 1 counts as 1
  double Persistence = 0;      // "persistence"
  double Lacunarity = 0;       // "lacunarity"
  double Amplitude = 0;        // "amplitude": height range above and below the sea
  double Redistribution = 0;   // "redistribution": exponent applied to land heights
  std::int64_t SeaLevel = 0;   // "seaLevel": sea surface, in layers
  double Ridges = 0;           // "ridges": ridged mountain strength; <= 0 turns it off
  bool Trees = false;          // "trees": place trees and cacti

  bool operator==(const Params&) const = default;
};
WEXA_RECORD(Params, (Seed, "seed"), (Scale, "scale"), (Octaves, "octaves"), (Persistence, "persistence"),
            (Lacunarity, "lacunarity"), (Amplitude, "amplitude"), (Redistribution, "redistribution"),
            (SeaLevel, "seaLevel"), (Ridges, "ridges"), (Trees, "trees"));

// Decodes a Params record from JSON text. Missing keys stay zero, unknown
// keys are ignored, null leaves a field zero; a fractional number for an
// integer field, a number out of range, a value of the wrong type, a
// duplicate key or malformed JSON is an error.
std::expected<Params, std::string> decodeParams(std::string_view json);

// The viewer's starting parameters (its "Continent" preset, seed "wexa",
// trees on).
inline Params viewerDefaults() {
  Params p;
  p.Seed = "wexa";
  p.Scale = 96;
  p.Octaves = 5;
  p.Persistence = 0.5;
  p.Lacunarity = 2;
  p.Amplitude = 40;
  p.Redistribution = 1.4;
  p.SeaLevel = 40;
  p.Ridges = 0.8;
  p.Trees = true;
  return p;
}

// Octave counts above this are generated as this many: beyond it the sum no
// longer changes the picture, and an unbounded count would let one request
// run for ever.
inline constexpr std::int64_t maxOctaves = 256;

enum class Biome : std::uint8_t {
  Ocean = 0,
  Beach = 1,
  Plains = 2,
  Forest = 3,
  Desert = 4,
  Savanna = 5,
  Jungle = 6,
  Taiga = 7,
  Tundra = 8,
  Mountains = 9,
  Peaks = 10,
};
inline constexpr std::size_t biomeCount = 11;

// Block kinds; 0 marks no block (an empty feature slot).
enum class Block : std::uint8_t {
  None = 0,
  Grass = 1,
  DryGrass = 2,
  JungleGrass = 3,
  Snow = 4,
  Sand = 5,
  Gravel = 6,
  Stone = 7,
  Dirt = 8,   // never stored; drawn under the surface
  Wood = 9,
  Leaves = 10,
  Fir = 11,
  Cactus = 12,
  Water = 13,  // never stored; drawn for the sea
};
inline constexpr std::size_t blockCount = 14;

// Labels shown by the viewer, indexed by value.
inline constexpr std::array<std::string_view, biomeCount> biomeLabels = {
    "Océan", "Plage", "Plaines", "Forêt", "Désert", "Savane",
    "Jungle", "Taïga", "Toundra", "Montagnes", "Sommets",
};
inline constexpr std::array<std::string_view, blockCount> blockLabels = {
    "", "Herbe", "Herbe sèche", "Herbe de jungle", "Neige", "Sable", "Gravier",
    "Pierre", "Terre", "Bois", "Feuilles", "Sapin", "Cactus", "Eau",
};

// Probability of a tree per tree cell, by biome.
inline constexpr std::array<double, biomeCount> treeDensity = {
    0.0,   // Ocean
    0.0,   // Beach
    0.05,  // Plains
    0.6,   // Forest
    0.1,   // Desert
    0.12,  // Savanna
    0.9,   // Jungle
    0.55,  // Taiga
    0.04,  // Tundra
    0.0,   // Mountains
    0.0,   // Peaks
};

// Chunk byte format: 256 columns of 8 bytes, row by row along z, x fastest.
inline constexpr std::size_t chunkSide = 16;
inline constexpr std::size_t columnBytes = 8;
inline constexpr std::size_t chunkBytes = chunkSide * chunkSide * columnBytes;  // 2048
using ChunkData = std::array<std::uint8_t, chunkBytes>;

// Offsets of a column's fields.
enum ColumnField : std::size_t {
  colH = 0,        // ground height 1..120
  colBlock = 1,    // surface block
  colBiome = 2,    // biome
  colF1From = 3,   // lowest layer of feature 1
  colF1To = 4,     // highest layer of feature 1
  colF1Block = 5,  // block of feature 1, 0 = none
  colF2To = 6,     // highest layer of feature 2 (from f1to + 1)
  colF2Block = 7,  // block of feature 2, 0 = none
};

struct Column {
  std::int64_t height;
  Block block;
  Biome biome;
};

struct Climate {
  double temperature;
  double humidity;
};

// One tree placement.
struct tree {
  std::int64_t x;
  std::int64_t z;
  std::int64_t base;         // ground height at the trunk
  std::int64_t trunkHeight;  // in layers
  Block leaves;
  Block trunk;
  std::int64_t radius;  // foliage radius in columns: 0, 1 or 2
};

// Built once per request and read-only afterwards, so the workers of one
// request share it without locking.
class generator {
 public:
  Params p;  // with Scale and Octaves clamped
  std::int64_t seed;
  Perlin height;
  Perlin continent;
  Perlin temp;
  Perlin humid;
  Perlin ridge;
  Perlin mountains;
  double amplitude;
  double sea;
  double scale;

  std::int64_t groundHeight(std::int64_t x, std::int64_t z) const noexcept;
  Climate climate(std::int64_t x, std::int64_t z) const noexcept;
  Column column(std::int64_t x, std::int64_t z) const noexcept;
  std::optional<tree> treeIn(std::int64_t cellX, std::int64_t cellZ) const noexcept;
  ChunkData generate(std::int64_t cx, std::int64_t cz) const noexcept;

 private:
  friend generator newGenerator(Params p);
  generator() = default;

  // column() with the height already known and the climate computed only when
  // the rules need it.
  Column classify(std::int64_t h, std::int64_t x, std::int64_t z) const noexcept;
  // treeIn() for a cell whose hash is known, given the trunk's column.
  std::optional<tree> treeAt(std::int64_t tx, std::int64_t tz, std::uint64_t c, const Column& col) const noexcept;
};

generator newGenerator(Params p);

struct ChunkPos {
  std::int64_t x;
  std::int64_t z;
  bool operator==(const ChunkPos&) const = default;
};

// Largest radius that spiral accepts: (2*64)^2 = 16384 chunks, 33 MiB as a
// batch. The viewer never asks for more than 20.
inline constexpr std::int64_t maxRadius = 64;

// The square of side 2*radius around the corner point (cx, cz), nearest
// chunks first; ties keep row order. Empty for radius <= 0. Throws
// std::length_error above maxRadius: callers refuse such radii first.
std::vector<ChunkPos> spiral(std::int64_t cx, std::int64_t cz, std::int64_t radius);

// Reads a decimal integer with an optional "+" or "-" sign and no spaces,
// within the signed 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view text) noexcept;

}  // namespace terravo
