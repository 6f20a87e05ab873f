// A program that binds the fixture service and declares an event, for the
// test that type-checks its generated module: run it with WEXA_GENERATE set
// to the module's path.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "wexa/app.hpp"
#include "wexa/internal/tsgen/testdata/fixture.hpp"
#include "wexa/typescript.hpp"

namespace fixture {
// A place was planted.
inline const auto Planted = wexa::DeclareEvent<Place>("fruit:planted");
// The harvest's progress, in percent.
inline const auto Progress = wexa::DeclareEvent<std::int64_t>("harvest-progress");
}  // namespace fixture

int main() {
  const char* target = std::getenv("WEXA_GENERATE");
  if (target == nullptr || *target == '\0') {
    std::fprintf(stderr, "wexa-tsgen-fixture: set WEXA_GENERATE to the path of the module to write\n");
    return 2;
  }
  if (auto r = wexa::Bind(std::make_shared<fixture::Orchard>()); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  if (auto r = wexa::App.Run(); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
