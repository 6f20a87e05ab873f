// Prints the scripts of this unit, so that the script tests run exactly the
// text the framework injects.
//
//   wexa-bridge-print script PLATFORM WINDOW_ID VERSION SECRET
//   wexa-bridge-print titlebar HEIGHT LEFT RIGHT ZOOM

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wexa/internal/bridge/bridge.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::string out;
  if (mode == "script" && argc == 6) {
    out = wexa::bridge::Script(argv[2], std::strtoll(argv[3], nullptr, 10), argv[4], argv[5]);
  } else if (mode == "titlebar" && argc == 6) {
    const wexa::bridge::TitleBar geometry{std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr),
                                          std::strtod(argv[4], nullptr)};
    out = wexa::bridge::TitleBarScript(geometry, std::strtod(argv[5], nullptr));
  } else {
    std::fputs(
        "usage: wexa-bridge-print script PLATFORM WINDOW_ID VERSION SECRET\n"
        "       wexa-bridge-print titlebar HEIGHT LEFT RIGHT ZOOM\n",
        stderr);
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
