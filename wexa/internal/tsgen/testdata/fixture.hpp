// A small service for the binding generator's tests: documented records, an
// enumeration, a channel parameter, and names that need converting. The
// generator reads this file for documentation and parameter names, so the
// comments here are part of the expected output.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wexa/channel.hpp"
#include "wexa/codec.hpp"
#include "wexa/ipc.hpp"

namespace fixture {

// How ripe a fruit is.
enum class Ripeness : std::uint8_t {
  Green,
  Ripe = 5,
  Overripe,  // one past Ripe
};

/// A mask whose values the sources cannot give: one uses division.
enum class Mask : std::int32_t {
  A = 1 << 0,
  B = 8 / 2,
};

// Flags written with shifts and or.
enum Flags : std::uint32_t {
  FlagNone = 0,
  FlagRead = 1u << 0,
  FlagWrite = 1u << 1,
  FlagBoth = FlagRead | FlagWrite,
  FlagAlso = Flags::FlagRead,
};

// Where a fruit grows.
struct Place {
  std::string Name;  // the orchard's name
  // Distance from the farm, in metres.
  double Distance = 0;
};
WEXA_RECORD(Place, (Name, "name"), (Distance, "distance"));

/* A fruit as the page sees it.
 * Its comment spans lines. */
struct Fruit {
  std::string Kind;                      // "kind": apple, pear, ...
  std::int64_t Weight = 0;               // grams, sent as text
  Ripeness Ripe = Ripeness::Green;
  std::optional<Place> From;             // where it grew, when known
  std::vector<std::uint8_t> Photo;       // a small picture
  std::map<std::string, double> Prices;  // by market
  std::chrono::milliseconds Age{};
  std::string Label;                     // written as first-name
  std::vector<Fruit> Seeds;
  Flags Access = FlagNone;
};
WEXA_RECORD(Fruit, (Kind, "kind"), (Weight, "weight,string"), (Ripe, "ripe"), (From, "from,omitempty"),
            (Photo, "photo"), (Prices, "prices"), (Age, "age"), (Label, "first-name"), (Seeds, "seeds,omitempty"),
            (Access, "access"));

// An orchard: fruit by the basket.
class Orchard {
 public:
  // Picks fruit of a kind.
  Fruit Pick(const wexa::CallContext& ctx, std::string kind, std::int64_t count);
  // Streams the harvest into the channel; returns how many were sent.
  std::int64_t Harvest(const wexa::CallContext& ctx, Place where, wexa::Channel<Fruit> out);
  void Reset();
  // Parameters named like the page's reserved words.
  bool Weigh(std::int64_t function, std::int64_t function_, std::int64_t arguments);
  Mask Masked(std::int64_t, Ripeness r);
};
WEXA_SERVICE(Orchard, Harvest, Masked, Pick, Reset, Weigh);

inline Fruit Orchard::Pick(const wexa::CallContext&, std::string kind, std::int64_t count) {
  Fruit f;
  f.Kind = std::move(kind);
  f.Weight = count;
  return f;
}
inline std::int64_t Orchard::Harvest(const wexa::CallContext&, Place, wexa::Channel<Fruit>) { return 0; }
inline void Orchard::Reset() {}
inline bool Orchard::Weigh(std::int64_t, std::int64_t, std::int64_t) { return true; }
inline Mask Orchard::Masked(std::int64_t, Ripeness) { return Mask::A; }

}  // namespace fixture
