// terravo-cli: the world generator from the command line, for scripts and
// checks without the desktop program.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "wexa/arguments.hpp"
#include "world.hpp"

namespace {

using namespace terravo;

constexpr std::string_view usage =
    "usage: terravo-cli seed TEXT\n"
    "       terravo-cli chunk PARAMS_JSON CX CZ [--hex]\n"
    "       terravo-cli batch PARAMS_JSON CX CZ RADIUS [--hex]\n"
    "       terravo-cli bench [--threads N] [--seconds S] [--no-trees]\n";

// A failure of the command line: reported in one line, exit status 2.
struct UsageError {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw UsageError{std::move(message)}; }

std::int64_t intArg(std::string_view what, std::string_view text) {
  const auto v = parseInt64(text);
  if (!v) fail(fmt::format("{} {:?} is not an integer", what, text));
  return *v;
}

Params paramsArg(std::string_view text) {
  auto p = decodeParams(text);
  if (!p) fail(fmt::format("bad parameters: {}", p.error()));
  return std::move(*p);
}

// Splits off the flags it knows; the rest are positional arguments.
struct Args {
  std::vector<std::string_view> positional;
  bool hex = false;
};

Args splitArgs(std::span<const std::string> argv) {
  Args a;
  for (const std::string& s : argv) {
    if (s == "--hex") a.hex = true;
    else a.positional.emplace_back(s);
  }
  return a;
}

void writeOut(std::span<const std::uint8_t> bytes, bool hex) {
  if (hex) {
    std::string text;
    text.reserve(bytes.size() * 2 + 1);
    constexpr std::string_view digits = "0123456789abcdef";
    for (const auto b : bytes) {
      text.push_back(digits[b >> 4]);
      text.push_back(digits[b & 15U]);
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (!bytes.empty()) {  // an empty vector's data() may be null, which fwrite must not get
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
}

int cmdSeed(std::span<const std::string> argv) {
  if (argv.size() != 1) fail("seed takes one argument, the seed text");
  fmt::print("{}\n", SeedFromText(argv[0]));
  return 0;
}

int cmdChunk(std::span<const std::string> argv) {
  const Args a = splitArgs(argv);
  if (a.positional.size() != 3) fail("chunk takes PARAMS_JSON CX CZ");
  const Params p = paramsArg(a.positional[0]);
  const std::int64_t cx = intArg("CX", a.positional[1]);
  const std::int64_t cz = intArg("CZ", a.positional[2]);
  const ChunkData data = newGenerator(p).generate(cx, cz);
  writeOut(data, a.hex);
  return 0;
}

void putLE32(std::vector<std::uint8_t>& out, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

int cmdBatch(std::span<const std::string> argv) {
  const Args a = splitArgs(argv);
  if (a.positional.size() != 4) fail("batch takes PARAMS_JSON CX CZ RADIUS");
  const Params p = paramsArg(a.positional[0]);
  const std::int64_t cx = intArg("CX", a.positional[1]);
  const std::int64_t cz = intArg("CZ", a.positional[2]);
  const std::int64_t radius = intArg("RADIUS", a.positional[3]);
  if (radius > maxRadius) fail(fmt::format("radius {} is above the maximum of {}", radius, maxRadius));
  const generator g = newGenerator(p);
  const auto order = spiral(cx, cz, radius);
  std::vector<std::uint8_t> body;
  body.reserve(order.size() * (8 + chunkBytes));
  for (const auto& pos : order) {
    putLE32(body, pos.x);
    putLE32(body, pos.z);
    const ChunkData data = g.generate(pos.x, pos.z);
    body.insert(body.end(), data.begin(), data.end());
  }
  writeOut(body, a.hex);
  return 0;
}

// The bench's pass: every fourth chunk, in both directions, of the 128 x 128
// chunks around the origin (2048 x 2048 blocks, many noise cells of every
// layer, so land, sea, mountains and each climate all take part).
constexpr std::int64_t benchSide = 32;
constexpr std::int64_t benchPassChunks = benchSide * benchSide;

ChunkPos benchChunk(std::int64_t i) { return {4 * (i % benchSide) - 2 * benchSide, 4 * (i / benchSide) - 2 * benchSide}; }

int cmdBench(std::span<const std::string> argv) {
  std::int64_t threads = 1;
  double seconds = 3;
  Params p = viewerDefaults();
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--no-trees") {
      p.Trees = false;
      continue;
    }
    if (flag != "--threads" && flag != "--seconds") fail(fmt::format("unknown bench option {:?}", flag));
    if (i + 1 >= argv.size()) fail(fmt::format("{} needs a value", flag));
    const std::string_view value = argv[++i];
    if (flag == "--threads") {
      threads = intArg("--threads", value);
      if (threads < 1 || threads > 1024) fail("--threads must be between 1 and 1024");
    } else {
      char* end = nullptr;
      const std::string copy(value);
      seconds = std::strtod(copy.c_str(), &end);
      if (copy.empty() || *end != '\0' || !(seconds > 0 && seconds <= 3600)) {
        fail(fmt::format("--seconds {:?} is not a number of seconds between 0 and 3600", value));
      }
    }
  }

  // Every pass generates the same chunks, and a run is a whole number of
  // passes: runs that differ in speed (trees on or off, more threads, a busy
  // machine) still average over the same terrain. --seconds is the least time
  // spent; the last pass always completes.
  const generator g = newGenerator(p);
  std::int64_t total = 0;
  std::atomic<std::uint8_t> sink{0};  // keeps the generated bytes observable
  const auto start = std::chrono::steady_clock::now();
  const auto spent = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  do {
    std::atomic<std::int64_t> next{0};
    {
      std::vector<std::jthread> workers;
      for (std::int64_t t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          std::uint8_t acc = 0;
          for (std::int64_t i = next++; i < benchPassChunks; i = next++) {
            const ChunkPos c = benchChunk(i);
            const ChunkData data = g.generate(c.x, c.z);
            acc ^= data[0];
          }
          sink ^= acc;
        });
      }
    }
    total += benchPassChunks;
  } while (spent() < seconds);
  const double elapsed = spent();
  const auto chunks = static_cast<double>(total);
  const double perSecond = chunks / elapsed;
  const double nsPerColumn = elapsed * 1e9 * static_cast<double>(threads) / (chunks * 256);
  fmt::print("threads {}, trees {}: {} chunks in {:.2f} s, {:.0f} chunks/s ({:.0f} per thread), {:.1f} ns per column\n",
             threads, p.Trees ? "on" : "off", total, elapsed, perSecond, perSecond / static_cast<double>(threads),
             nsPerColumn);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = wexa::commandLineArguments(argc, argv);
  const std::span<const std::string> args(all);
  // Chunks are bytes: nothing may rewrite them on the way out.
  wexa::binaryStandardOutput();
  if (args.size() < 2) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  const std::string_view cmd = args[1];
  const auto rest = args.subspan(2);
  try {
    if (cmd == "seed") return cmdSeed(rest);
    if (cmd == "chunk") return cmdChunk(rest);
    if (cmd == "batch") return cmdBatch(rest);
    if (cmd == "bench") return cmdBench(rest);
    fail(fmt::format("unknown command {:?}", cmd));
  } catch (const UsageError& e) {
    fmt::print(stderr, "terravo-cli: {}\n", e.message);
    return 2;
  }
}
