// Command-line arguments in UTF-8 and binary standard output.
#include "wexa/arguments.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

namespace wexa {

#if defined(_WIN32)

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

using CommandLineToArgvWFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // shell32 comes from the system directory only, never the program's folder.
  HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto split = shell32 == nullptr ? nullptr
                                        : reinterpret_cast<CommandLineToArgvWFn>(
                                              reinterpret_cast<void*>(GetProcAddress(shell32, "CommandLineToArgvW")));
  int count = 0;
  LPWSTR* wide = split == nullptr ? nullptr : split(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    // Without the system's splitter the narrow arguments are all there is.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void binaryStandardOutput() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

#else

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

void binaryStandardOutput() {}

#endif

}  // namespace wexa
