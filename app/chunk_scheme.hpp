// The "chunk" scheme: chunk://localhost/cx/cz?p=... answers one chunk's 2048
// bytes, chunk://localhost/batch/cx/cz/radius?p=... a whole square of
// chunks, nearest first, as records of x, z (32-bit little-endian) and bytes.
// chunk://localhost/floor/<bytes> answers that many bytes held in memory with
// no work at all: what the web engine alone costs to carry a body that size.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "wexa/http.hpp"
#include "world.hpp"
#include "world_service.hpp"

namespace terravo {

// The handler of the "chunk" scheme, serving from world's cache. Every copy
// of the handler holds the world, so that a request still running while the
// program winds down never finds it gone.
wexa::http::Handler serveChunk(std::shared_ptr<World> world);

// The largest body the floor endpoint answers.
inline constexpr std::size_t maxFloorBytes = std::size_t{4} << 20;

// The batch endpoint: the square of side 2*radius around (cx, cz).
void serveBatch(World& world, wexa::http::ResponseWriter& w, const wexa::http::Request& r, const Params& p,
                std::string_view cx, std::string_view cz, std::string_view radius);

}  // namespace terravo
