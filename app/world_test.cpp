/*
 * Tests for the terrain generator, from its chunk bytes up to its parameter decoding. A chunk is
 * 256 columns of 8 bytes each, and the named offsets (colH, colBlock, colBiome and the feature
 * bytes) are read straight out of those bytes. Golden SHA-256 digests pin whole grids of chunks,
 * and targeted tests check the rules that hold per column: height range, clamped parameters, ocean
 * and peak thresholds, and trees that cross chunk edges. The last tests cover decodeParams, the
 * spiral order of chunk positions and the strict integer parser.
 */
#include "world.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wexa/internal/testing/sha256.hpp"

namespace {

using namespace terravo;


// The "Montagnes" preset with a numeric seed.
Params mountains() {
  // Starts from viewerDefaults, so every field not overridden here keeps the viewer's value. The
  // seed stays text, because decodeParams rejects a numeric seed.
  Params p = viewerDefaults();
  p.Seed = "-7";
  p.Scale = 110;
  p.Octaves = 6;
  p.Amplitude = 36;
  p.Redistribution = 1.3;
  p.SeaLevel = 34;
  p.Ridges = 1.6;
  return p;
}

// Columns are stored row by row along z, 16 per row, 8 bytes each. For example, lx 3 and lz 2 give
// offset (2 * 16 + 3) * 8 = 280. lx and lz must be below 16.
const std::uint8_t* col(const ChunkData& c, std::size_t lx, std::size_t lz) { return &c[(lz * 16 + lx) * 8]; }

// SHA-256 over the chunks of a square, row by row. Any drift in the noise,
// the terrain rules, the tree placement or the byte layout changes it. The
// digests were checked against an independent implementation written from
// the same rules.
std::string gridDigest(const Params& p, std::int64_t x0, std::int64_t z0, std::int64_t side) {
  // The chunks are appended with z in the outer loop and x in the inner one, so the digest depends
  // on this order as well as on the bytes. A side of 8 hashes 64 chunks.
  const generator g = newGenerator(p);
  std::vector<std::uint8_t> all;
  for (std::int64_t cz = z0; cz < z0 + side; ++cz) {
    for (std::int64_t cx = x0; cx < x0 + side; ++cx) {
      const ChunkData c = g.generate(cx, cz);
      all.insert(all.end(), c.begin(), c.end());
    }
  }
  return wexa::testing::sha256Hex(all);
}

// Each digest pins a different parameter set and region: negative chunks, the all-zero Params{},
// and far coordinates with trees off. Any change to generation needs all four strings recomputed.
TEST(Generate, GoldenDigests) {
  EXPECT_EQ(gridDigest(viewerDefaults(), -4, -4, 8),
            "04bc2d35557bf9774f430d1bbfbfa726bffb116d22e1b413519c7bdd525a8f62");
  EXPECT_EQ(gridDigest(mountains(), 100, -37, 6),
            "b541010855151d807342dcd3d03624c00893aeb4c67c3e712133300b5dfa22bc");
  EXPECT_EQ(gridDigest(Params{}, -1, -1, 2),
            "e0d13eeda0bfe3f250dfb6440e722f95270e527c0d9d901ab8a7074453113b4b");
  Params noTrees = viewerDefaults();
  noTrees.Trees = false;
  EXPECT_EQ(gridDigest(noTrees, 1000000, -3000000, 3),
            "4f84aca5a325e7643c6380dae56ae59d3dd0998860a65640d71e825bd4692f1d");
}

TEST(Generate, ColumnsMatchColumnAndStayInRange) {
  const generator g = newGenerator(viewerDefaults());
  for (const auto& [cx, cz] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {-1, -1}, {5, -9}, {-40, 33}}) {
    const ChunkData c = g.generate(cx, cz);
    for (std::size_t lz = 0; lz < 16; ++lz) {
      for (std::size_t lx = 0; lx < 16; ++lx) {
        // Chunk (-1, -1) covers x and z from -16 to -1.
        const Column want = g.column(cx * 16 + static_cast<std::int64_t>(lx), cz * 16 + static_cast<std::int64_t>(lz));
        const std::uint8_t* b = col(c, lx, lz);
        // Every column's height must lie within 1..120, whatever the noise gives.
        ASSERT_GE(b[colH], 1);
        ASSERT_LE(b[colH], 120);
        // generate must agree byte for byte with column(), which is asked for at world coordinates
        // cx * 16 + lx.
        ASSERT_EQ(b[colH], want.height);
        ASSERT_EQ(b[colBlock], static_cast<std::uint8_t>(want.block));
        ASSERT_EQ(b[colBiome], static_cast<std::uint8_t>(want.biome));
      }
    }
  }
}

// Scales of 0, -4 and 0.5 all give the same chunk as scale 1, so scale is raised to at least 1.
// Octaves of 0 and -3 likewise give the chunk for 1 octave.
TEST(Generate, ClampedParametersGiveTheSameChunk) {
  Params base = viewerDefaults();
  base.Scale = 1;
  base.Octaves = 1;
  const ChunkData want = newGenerator(base).generate(3, -2);
  for (const double scale : {0.0, -4.0, 0.5}) {
    Params p = base;
    p.Scale = scale;
    EXPECT_EQ(newGenerator(p).generate(3, -2), want) << "scale " << scale;
  }
  for (const std::int64_t octaves : {0, -3}) {
    Params p = base;
    p.Octaves = octaves;
    EXPECT_EQ(newGenerator(p).generate(3, -2), want) << "octaves " << octaves;
  }
  Params huge = viewerDefaults();
  huge.Octaves = std::int64_t{1} << 40;
  Params capped = viewerDefaults();
  capped.Octaves = maxOctaves;
  // The cap is visible in the generator's stored parameters, not only in its output.
  EXPECT_EQ(newGenerator(huge).p.Octaves, maxOctaves);
  EXPECT_EQ(newGenerator(huge).generate(0, 0), newGenerator(capped).generate(0, 0));
}

// Ridges of 0 and of -1 give the same chunk, so any non-positive value drops the term. The
// mountains preset's 1.6 must change the result.
TEST(Generate, RidgesOffLeavesTheMountainTermOut) {
  Params off = mountains();
  off.Ridges = 0;
  Params negative = off;
  negative.Ridges = -1;
  EXPECT_EQ(newGenerator(off).generate(101, -35), newGenerator(negative).generate(101, -35));
  EXPECT_NE(newGenerator(off).generate(101, -35), newGenerator(mountains()).generate(101, -35));
}

// A sea level of 121 lies above the highest possible column, 120, so every column is ocean. Sand
// appears only within 6 blocks of the surface (height 115 or more) and gravel everywhere else.
// Both counts must be nonzero so that both branches run.
TEST(Generate, SeaAboveTheWorldMakesEverythingOcean) {
  Params p = viewerDefaults();
  p.SeaLevel = 121;
  p.Amplitude = 80;
  const generator g = newGenerator(p);
  int sand = 0;
  int gravel = 0;
  for (std::int64_t i = 0; i < 64; ++i) {
    const ChunkData c = g.generate(i % 8 - 4, i / 8 - 4);
    for (std::size_t k = 0; k < 256; ++k) {
      const std::uint8_t* b = &c[k * 8];
      ASSERT_EQ(b[colBiome], static_cast<std::uint8_t>(Biome::Ocean));
      ASSERT_EQ(b[colF1Block], 0) << "no tree stands in the sea";
      if (b[colBlock] == static_cast<std::uint8_t>(Block::Sand)) {
        ++sand;
        ASSERT_GE(b[colH], 121 - 6);
      } else {
        ++gravel;
        ASSERT_EQ(b[colBlock], static_cast<std::uint8_t>(Block::Gravel));
      }
    }
  }
  EXPECT_GT(sand, 0);
  EXPECT_GT(gravel, 0);
}

// The rule is two-way: a height above 104 means Peaks with snow, and 104 or below never means
// Peaks.
TEST(Generate, ColumnsAbove104AreAlwaysPeaks) {
  Params p = viewerDefaults();
  p.Amplitude = 400;  // 1.1 * amplitude + sea is far above the world
  p.SeaLevel = -100;
  const generator g = newGenerator(p);
  int peaks = 0;
  for (std::int64_t i = 0; i < 64; ++i) {
    const ChunkData c = g.generate(i % 8 - 8, i / 8 - 8);
    for (std::size_t k = 0; k < 256; ++k) {
      const std::uint8_t* b = &c[k * 8];
      if (b[colH] > 104) {
        ++peaks;
        ASSERT_EQ(b[colBiome], static_cast<std::uint8_t>(Biome::Peaks));
        ASSERT_EQ(b[colBlock], static_cast<std::uint8_t>(Block::Snow));
      } else {
        ASSERT_NE(b[colBiome], static_cast<std::uint8_t>(Biome::Peaks));
      }
    }
  }
  EXPECT_GT(peaks, 0);
}

// Heights stay clamped into 1..120 even when the noise terms overflow.
TEST(Generate, DegenerateParametersStayInRange) {
  Params p = viewerDefaults();
  p.Amplitude = 0;
  p.Redistribution = 1e10;  // pow overflows to infinity, times a zero amplitude
  p.Lacunarity = -1e300;
  p.Persistence = 1e300;
  const ChunkData c = newGenerator(p).generate(-2, 7);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_GE(c[i * 8 + colH], 1);
    EXPECT_LE(c[i * 8 + colH], 120);
  }
}

TEST(Generate, TreesOffLeavesFeatureBytesZero) {
  Params p = viewerDefaults();
  p.Trees = false;
  const generator g = newGenerator(p);
  for (std::int64_t cz = -2; cz < 2; ++cz) {
    for (std::int64_t cx = -2; cx < 2; ++cx) {
      const ChunkData c = g.generate(cx, cz);
      for (std::size_t i = 0; i < 256; ++i) {
        // This loop assumes the feature offsets are contiguous, from colF1From up to colF2Block.
        for (std::size_t k = colF1From; k <= colF2Block; ++k) ASSERT_EQ(c[i * 8 + k], 0);
      }
    }
  }
}

// Every tree that treeIn finds around a 3x3 block of chunks must appear in
// the chunks exactly as the placement rules say, whichever chunk its trunk or
// foliage falls in. The blocks are chosen to hold forest and desert.
TEST(Generate, TreesAndCactiAcrossChunkEdges) {
  const generator g = newGenerator(viewerDefaults());
  int trees = 0;
  int cacti = 0;
  for (const auto& [midX, midZ] : std::vector<std::pair<std::int64_t, std::int64_t>>{{-4, -3}, {2, 5}}) {
    std::map<std::pair<std::int64_t, std::int64_t>, ChunkData> chunks;
    for (std::int64_t cz = midZ - 1; cz <= midZ + 1; ++cz) {
      for (std::int64_t cx = midX - 1; cx <= midX + 1; ++cx) chunks[{cx, cz}] = g.generate(cx, cz);
    }
    const auto at = [&](std::int64_t x, std::int64_t z) -> const std::uint8_t* {
      // x >> 4 floors for negative x, and x & 15 gives the local index. For example, x = -1 maps
      // to chunk -1, local 15.
      const auto it = chunks.find({x >> 4, z >> 4});
      return it == chunks.end() ? nullptr : col(it->second, static_cast<std::size_t>(x & 15), static_cast<std::size_t>(z & 15));
    };
    // Floor division by 5 of the block's edges, with a margin of one cell.
    const std::int64_t x0 = (midX - 1) * 16 / 5 - 2;
    // For midX 2 this gives 16 / 5 - 2 = 1. The 13 cells from there span beyond the three chunks
    // on both sides.
    const std::int64_t z0 = (midZ - 1) * 16 / 5 - 2;
    for (std::int64_t cellZ = z0; cellZ <= z0 + 12; ++cellZ) {
      for (std::int64_t cellX = x0; cellX <= x0 + 12; ++cellX) {
        const auto t = g.treeIn(cellX, cellZ);
        if (!t) continue;
        const std::uint8_t* trunk = at(t->x, t->z);
        // A tree whose trunk falls outside the 3x3 block has no generated column to check.
        if (trunk == nullptr) continue;
        const auto biome = static_cast<Biome>(trunk[colBiome]);
        ASSERT_TRUE(biome != Biome::Ocean && biome != Biome::Beach && biome != Biome::Mountains && biome != Biome::Peaks);
        const std::int64_t top = t->base + t->trunkHeight;
        // The trunk feature runs from one above the ground to base + trunkHeight. For example,
        // base 60 and height 4 give F1 up to 64 and foliage up to 65.
        EXPECT_EQ(trunk[colF1From], trunk[colH] + 1);
        EXPECT_EQ(trunk[colF1To], top);
        EXPECT_EQ(trunk[colF1Block], static_cast<std::uint8_t>(t->trunk));
        if (t->trunk == Block::Cactus) {
          // A cactus has one feature of one to three layers and no foliage.
          ++cacti;
          EXPECT_EQ(biome, Biome::Desert);
          EXPECT_GE(t->trunkHeight, 1);
          EXPECT_LE(t->trunkHeight, 3);
          EXPECT_EQ(trunk[colF2To], 0);
          EXPECT_EQ(trunk[colF2Block], 0);
          continue;
        }
        ++trees;
        EXPECT_EQ(trunk[colF2To], top + 1);
        EXPECT_EQ(trunk[colF2Block], static_cast<std::uint8_t>(t->leaves));
        for (std::int64_t dz = -t->radius; dz <= t->radius; ++dz) {
          for (std::int64_t dx = -t->radius; dx <= t->radius; ++dx) {
            const std::uint8_t* b = at(t->x + dx, t->z + dz);
            if (b == nullptr || (dx == 0 && dz == 0)) continue;
            // For radius 2, offset (2, 2) is skipped because 8 > 5, while (2, 1) is kept because 5
            // <= 5.
            if (t->radius >= 2 && dx * dx + dz * dz > t->radius * t->radius + 1) continue;  // cut corner
            // Foliage, or a trunk that overwrote it, or foliage placed first.
            EXPECT_NE(b[colF1Block], 0) << "tree at " << t->x << "," << t->z << " offset " << dx << "," << dz;
          }
        }
      }
    }
  }
  // These minimums confirm that the chosen blocks really held forest and desert, so the checks
  // above actually ran.
  EXPECT_GT(trees, 20);
  EXPECT_GT(cacti, 0);
}

// generate carries no state between calls and gives the same bytes from a fresh generator.
TEST(Generate, OrderDoesNotMatter) {
  const generator g = newGenerator(viewerDefaults());
  const ChunkData first = g.generate(2, 3);
  for (std::int64_t i = -3; i < 3; ++i) (void)g.generate(i, -i);
  EXPECT_EQ(g.generate(2, 3), first);
  EXPECT_EQ(newGenerator(viewerDefaults()).generate(2, 3), first);
}

// The most extreme coordinates must still produce a repeatable chunk with valid heights.
TEST(Generate, ExtremeChunkCoordinatesWrap) {
  const generator g = newGenerator(viewerDefaults());
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const ChunkData a = g.generate(big, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a, g.generate(big, std::numeric_limits<std::int64_t>::min()));
  for (std::size_t i = 0; i < 256; ++i) EXPECT_GE(a[i * 8 + colH], 1);
}

TEST(DecodeParams, Fields) {
  const auto p = decodeParams(
      R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,)"
      R"("redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true,"unknown":[1,{"x":2}]})");
  ASSERT_TRUE(p) << p.error();
  // Unknown fields, nested ones included, are skipped, and these values equal viewerDefaults.
  EXPECT_EQ(*p, viewerDefaults());
  const auto empty = decodeParams("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Params{});
  // Null leaves a field at its zero value. "Scale" does not match "scale", so it is ignored as
  // unknown.
  const auto nulls = decodeParams(R"({"seed":null,"octaves":null,"trees":null,"Scale":5})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, Params{}) << "null leaves a field zero; names are case-sensitive";
  // The whole int64 range is accepted, and a scale of -0 decodes.
  const auto big = decodeParams(R"({"octaves":-9223372036854775808,"seaLevel":9223372036854775807,"scale":-0})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Octaves, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(big->SeaLevel, std::numeric_limits<std::int64_t>::max());
}

// The rejected inputs are: integers written with a fraction or exponent, even 5.0 and 1e2; values
// outside the int64 or double range; wrong JSON types; duplicate keys; a non-object top level;
// truncated or empty text; and invalid UTF-8.
TEST(DecodeParams, Errors) {
  const char* bad[] = {
      R"({"octaves":2.5})",
      R"({"octaves":5.0})",
      R"({"seaLevel":1e2})",
      R"({"seaLevel":9223372036854775808})",
      R"({"scale":1e400})",
      R"({"seed":7})",
      R"({"trees":"yes"})",
      R"({"scale":"96"})",
      R"({"octaves":true})",
      R"({"seed":"a","seed":"b"})",
      R"([1,2])",
      R"("text")",
      R"({"seed":"a")",
      "",
      "{\"seed\":\"\xff\"}",
  };
  for (const char* text : bad) {
    const auto p = decodeParams(text);
    EXPECT_FALSE(p) << text;
    if (!p) {
      EXPECT_FALSE(p.error().empty());
    }
  }
  // The error names the field and quotes the number as written.
  EXPECT_EQ(decodeParams(R"({"octaves":2.5})").error(), "field \"octaves\": 2.5 is not an integer");
}

TEST(Spiral, OrderAndBounds) {
  // A radius r covers the 2r by 2r square from cx - r to cx + r - 1, so radius 1 gives four
  // positions.
  EXPECT_EQ(spiral(0, 0, 1), (std::vector<ChunkPos>{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}}));
  EXPECT_EQ(spiral(10, -3, 1), (std::vector<ChunkPos>{{9, -4}, {10, -4}, {9, -3}, {10, -3}}));
  EXPECT_TRUE(spiral(0, 0, 0).empty());
  EXPECT_TRUE(spiral(0, 0, -3).empty());
  // A radius above maxRadius throws rather than allocating, and a radius of exactly maxRadius
  // gives 4 * r * r positions.
  EXPECT_THROW(spiral(0, 0, maxRadius + 1), std::length_error);
  EXPECT_EQ(spiral(0, 0, maxRadius).size(), static_cast<std::size_t>(4 * maxRadius * maxRadius));

  const auto s = spiral(5, 7, 6);
  ASSERT_EQ(s.size(), 144U);
  const auto key = [](const ChunkPos& c) {
    // The key is four times the squared distance from the chunk's centre to the point (5, 7), with
    // the centre at offset d + 0.5, doubled to 2d + 1. For example, chunk (5, 7) and chunk (4, 6)
    // both give 2, which is a tie.
    const std::int64_t kx = 2 * (c.x - 5) + 1;
    const std::int64_t kz = 2 * (c.z - 7) + 1;
    return kx * kx + kz * kz;
  };
  for (std::size_t i = 1; i < s.size(); ++i) {
    ASSERT_LE(key(s[i - 1]), key(s[i]));
    // Equal keys keep row order: smaller z first, then smaller x.
    if (key(s[i - 1]) == key(s[i])) {
      ASSERT_TRUE(s[i - 1].z < s[i].z || (s[i - 1].z == s[i].z && s[i - 1].x < s[i].x));
    }
  }
  auto sorted = s;
  // After sorting by (z, x), any duplicate positions would sit next to each other.
  std::ranges::sort(sorted, {}, [](const ChunkPos& c) { return std::pair(c.z, c.x); });
  EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << "no duplicates";
}

TEST(ParseInt64, Forms) {
  EXPECT_EQ(parseInt64("12"), 12);
  EXPECT_EQ(parseInt64("+12"), 12);
  EXPECT_EQ(parseInt64("-12"), -12);
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parseInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // Parsing is strict: no whitespace, at most one sign and it must be followed by digits, no
  // decimal point, hex or exponent, and the maximum plus one is rejected as overflow.
  for (const char* bad : {"", "+", "-", "+-1", "1 ", " 1", "1.0", "0x10", "9223372036854775808", "1e3", "x"}) {
    EXPECT_FALSE(parseInt64(bad)) << '"' << bad << '"';
  }
}

}  // namespace
