#include "wexa/frontend.hpp"

#include <cstdlib>
#include <string_view>

#include "wexa/internal/runtime.hpp"

namespace wexa {

bool IsDev() {
  if (detail::buildSettings().Production) return false;
  const char* env = std::getenv("WEXA_ENV");
  return env == nullptr || std::string_view(env) != "production";
}

}  // namespace wexa
