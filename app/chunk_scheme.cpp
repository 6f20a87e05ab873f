/*
 * Answers the "chunk" scheme: the handler splits the URL path into segments and answers the floor
 * endpoint from a fixed in-memory buffer before any parameters are read. Otherwise it decodes ?p=
 * and sends the request to a single chunk or a batch, both taken from World::chunk with a
 * generator built from those parameters. A batch joins, in spiral order, each chunk's x and z as
 * 32-bit little-endian words followed by its bytes. Every refusal goes through badRequest as a 400
 * with a fixed message, and the returned handler keeps its own share of the World.
 */
#include "chunk_scheme.hpp"

#include <charconv>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace terravo {

namespace http = wexa::http;

namespace {

// One batch record: two 4-byte coordinates, then the chunk's bytes.
constexpr std::size_t recordBytes = 8 + chunkBytes;

// Keeps only the low 32 bits, low byte first, so coordinates beyond int32 wrap: -1 is written as
// ff ff ff ff, and 2^32 + 5 as 5.
void putLE32(std::vector<std::uint8_t>& out, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);  // the low 32 bits
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

// The path's segments once every leading and trailing "/" is gone.
std::vector<std::string_view> segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  // A path that is empty or only slashes still yields one empty segment, so the handler sees one
  // part and ends in its final refusal.
  std::vector<std::string_view> out;
  if (path.empty()) {
    out.emplace_back();
    return out;
  }
  // At the last segment slash is npos, so slash - at is huge and substr clamps it to the rest of
  // the path; an inner "//" gives an empty segment.
  for (std::size_t at = 0;;) {
    const auto slash = path.find('/', at);
    out.push_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

void badRequest(http::ResponseWriter& w, std::string_view message) {
  http::Error(w, std::string(message), http::StatusBadRequest);
}

// The floor endpoint's bytes: made once, never written again, so that a
// request costs the host nothing but the write.
std::span<const std::uint8_t> floorBody() {
  // Built on the first call; the language makes that one-time initialisation safe across threads.
  // Each byte is (i·131 + 7) mod 256: byte 0 is 7, byte 1 is 138.
  static const std::vector<std::uint8_t> body = [] {
    std::vector<std::uint8_t> b(maxFloorBytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
  }();
  return body;
}

// A size of the floor endpoint: plain decimal digits, 1 to maxFloorBytes.
std::optional<std::size_t> floorSize(std::string_view text) {
  std::size_t n = 0;
  const auto* end = text.data() + text.size();
  // from_chars on size_t rejects a sign or leading space, and reports overflow as an error.
  // Requiring stop == end rejects trailing text. "2056" passes, while "", "0" and "4194305" fail.
  const auto [stop, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || stop != end || n == 0 || n > maxFloorBytes) return std::nullopt;
  return n;
}

void serveFloor(http::ResponseWriter& w, std::string_view bytes) {
  const auto n = floorSize(bytes);
  // A missing size reaches here as an empty view and gets this same message.
  if (!n) return badRequest(w, fmt::format("want /floor/<bytes> with 1 to {} bytes", maxFloorBytes));
  w.Header().Set("Access-Control-Allow-Origin", "*");
  w.Header().Set("Content-Type", "application/octet-stream");
  (void)w.Write(floorBody().first(*n));  // a write error (the page gave up) is ignored
}

}  // namespace

void serveBatch(World& world, http::ResponseWriter& w, const http::Request&, const Params& p, std::string_view cx,
                std::string_view cz, std::string_view radius) {
  // Each parse runs only if the one before it succeeded, so any bad coordinate or radius gives the
  // single message below.
  const auto x = parseInt64(cx);
  const auto z = x ? parseInt64(cz) : std::nullopt;
  const auto r = z ? parseInt64(radius) : std::nullopt;
  if (!r) return badRequest(w, "bad batch coordinates");
  // Only the upper bound is refused here; the fuzz test expects an empty 200 body for a radius of
  // 0 or below.
  if (*r > maxRadius) return badRequest(w, fmt::format("radius {} is above the maximum of {}", *r, maxRadius));
  // One generator serves every chunk of the batch.
  const generator g = newGenerator(p);
  const auto order = spiral(*x, *z, *r);
  std::vector<std::uint8_t> body;
  // Reserving the exact final size means the loop below never reallocates.
  body.reserve(order.size() * recordBytes);
  for (const auto& pos : order) {
    const auto c = world.chunk(g, pos.x, pos.z);
    putLE32(body, pos.x);
    putLE32(body, pos.z);
    body.insert(body.end(), c.data->begin(), c.data->end());
  }
  w.Header().Set("Access-Control-Allow-Origin", "*");
  w.Header().Set("Content-Type", "application/octet-stream");
  (void)w.Write(body);  // a write error (the page gave up) is ignored
}

http::Handler serveChunk(std::shared_ptr<World> world) {
  // The lambda owns a copy of the shared pointer, so the World lives as long as any copy of the
  // handler.
  return [world = std::move(world)](http::ResponseWriter& w, const http::Request& r) {
    const auto parts = segments(r.URL.Path);
    // The floor needs no parameters: it is answered before they are read.
    if (!parts.empty() && parts[0] == "floor") return serveFloor(w, parts.size() == 2 ? parts[1] : std::string_view{});
    const std::string text = r.URL.Query().Get("p");
    // An absent or empty p becomes an error before decodeParams runs, so a missing and an
    // undecodable p get the same message.
    auto p = text.empty() ? std::expected<Params, std::string>(std::unexpected("empty")) : decodeParams(text);
    if (!p) return badRequest(w, "want ?p=<params>");
    // The "batch" match is case-sensitive and needs exactly four segments. "/Batch/0/0/1" and
    // "/batch/1/2" fall through to the final refusal.
    if (parts.size() == 4 && parts[0] == "batch") return serveBatch(*world, w, r, *p, parts[1], parts[2], parts[3]);
    // Any two segments are taken as coordinates, so "/batch/5" is refused as bad chunk
    // coordinates.
    if (parts.size() == 2) {
      const auto cx = parseInt64(parts[0]);
      const auto cz = cx ? parseInt64(parts[1]) : std::nullopt;
      if (!cz) return badRequest(w, "bad chunk coordinates");
      const auto c = world->chunk(newGenerator(*p), *cx, *cz);
      w.Header().Set("Access-Control-Allow-Origin", "*");
      // Exposing the header lets a cross-origin page read X-Cached.
      w.Header().Set("Access-Control-Expose-Headers", "X-Cached");
      w.Header().Set("Content-Type", "application/octet-stream");
      w.Header().Set("X-Cached", c.cached ? "true" : "false");
      (void)w.Write(*c.data);
      return;
    }
    badRequest(w, "want /<cx>/<cz>?p=<params>");
  };
}

}  // namespace terravo
