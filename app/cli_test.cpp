// Runs the built terravo-cli and checks its output and exit status.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.hpp"
#include "world.hpp"

namespace {

using namespace terravo;
using terravo::test_cli::Result;
using terravo::test_cli::run;

// The same parameter set as the fuzz corpus's full entry.
const std::string viewer =
    R"({"seed":"wexa","scale":96,"octaves":5,"persistence":0.5,"lacunarity":2,"amplitude":40,"redistribution":1.4,"seaLevel":40,"ridges":0.8,"trees":true})";

std::string bytesOf(const ChunkData& c) { return {c.begin(), c.end()}; }

TEST(Cli, Seed) {
  // Pins the seed output for a word, a negative number and the empty text.
  EXPECT_EQ(run({"seed", "abc"}).out, "96354\n");
  EXPECT_EQ(run({"seed", "-7"}).out, "-7\n");
  EXPECT_EQ(run({"seed", ""}).out, "0\n");
}

TEST(Cli, ChunkBinaryAndHex) {
  const std::string want = bytesOf(newGenerator(*decodeParams(viewer)).generate(-3, 5));
  // "+5" is accepted as 5, and binary output must match in-process generation byte for byte.
  const Result bin = run({"chunk", viewer, "-3", "+5"});
  EXPECT_EQ(bin.status, 0) << bin.err;
  EXPECT_EQ(bin.out, want);
  const Result hex = run({"chunk", viewer, "-3", "5", "--hex"});
  // 2048 bytes at two hex digits each, plus the final newline, make 4097 characters.
  ASSERT_EQ(hex.out.size(), 4097U);
  EXPECT_EQ(hex.out.back(), '\n');
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(std::stoi(hex.out.substr(i * 2, 2), nullptr, 16), static_cast<unsigned char>(want[i]));
  }
}

TEST(Cli, BatchInSpiralOrder) {
  // A radius of 1 is a 2 × 2 square: four records of 2056 bytes.
  const Result r = run({"batch", "{}", "0", "0", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 4U * 2056);
  // The first record is (-1, -1), whose two little-endian words are all ff bytes.
  EXPECT_EQ(r.out.substr(0, 8), std::string(8, '\xff'));
  const generator g = newGenerator(Params{});
  const std::vector<ChunkPos> order{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string rec = r.out.substr(i * 2056, 2056);
    // Reads four bytes low first and reinterprets them as signed, undoing the writer's truncation
    // to 32 bits.
    const auto le32 = [&](std::size_t at) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(rec[at])) |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(rec[at + 1])) << 8 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(rec[at + 2])) << 16 |
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(rec[at + 3])) << 24);
    };
    EXPECT_EQ(le32(0), order[i].x);
    EXPECT_EQ(le32(4), order[i].z);
    EXPECT_EQ(rec.substr(8), bytesOf(g.generate(order[i].x, order[i].z)));
  }
  // A negative radius is not an error: status 0 and no output.
  const Result empty = run({"batch", "{}", "0", "0", "-3"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.out.empty());
}

TEST(Cli, BadInputExitsWithStatusTwoAndWritesNothing) {
  // Each case must exit with status 2: a missing or unknown command, wrong arity, bad JSON or
  // types, a non-integer or space-padded coordinate, a radius over the maximum or beyond int64,
  // and invalid bench options.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"seed"},
      {"chunk", "{not json", "0", "0"},
      {"chunk", R"({"octaves":2.5})", "0", "0"},
      {"chunk", "{}", "1.5", "0"},
      {"chunk", "{}", "0", " 1"},
      {"chunk", "{}", "0"},
      {"batch", "{}", "0", "0", "65"},
      {"batch", "{}", "0", "0", "99999999999999999999"},
      {"bench", "--threads", "0"},
      {"bench", "--seconds", "abc"},
      {"bench", "--fast"},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_TRUE(r.out.empty()) << shown;
    ASSERT_FALSE(r.err.empty()) << shown;
    if (!args.empty()) {
      // The message must be one line: its only newline is the last character.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

// Both modes generate whole passes over one fixed set of 1024 chunks, so
// their rates compare the same terrain.
TEST(Cli, BenchReportsRatesOverWholePasses) {
  for (const char* trees : {"on", "off"}) {
    std::vector<std::string> args{"bench", "--threads", "2", "--seconds", "0.2"};
    if (std::string_view(trees) == "off") args.emplace_back("--no-trees");
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = std::string("threads 2, trees ") + trees + ": ";
    ASSERT_EQ(r.out.rfind(head, 0), 0U) << r.out;
    const std::size_t end = r.out.find(" chunks in ");
    ASSERT_NE(end, std::string::npos) << r.out;
    // The reported count is the first field after the header text.
    const long long chunks = std::stoll(r.out.substr(head.size(), end - head.size()));
    EXPECT_GE(chunks, 1024) << r.out;
    // The bench runs whole passes of 1024 chunks (32 × 32), so the count is a non-zero multiple of
    // 1024 however long the run takes.
    EXPECT_EQ(chunks % 1024, 0) << r.out;
    EXPECT_NE(r.out.find("chunks/s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ns per column"), std::string::npos) << r.out;
  }
}

}  // namespace
