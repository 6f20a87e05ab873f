// A fresh, empty temporary folder for a test, on every platform.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace wexa::testing {

// Creates a folder named prefix followed by random letters in the system's
// temporary folder and returns its path; an empty path when none could be
// created.
inline std::filesystem::path makeTempFolder(const std::string& prefix) {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::random_device seed;
  std::mt19937_64 random(seed());
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += letters[random() % (sizeof letters - 1)];
    const auto path = base / name;
    // create_directory is false for a folder that already exists.
    if (std::filesystem::create_directory(path, ec)) return path;
    if (ec) return {};
  }
  return {};
}

// A fresh temporary folder (makeTempFolder) that is removed, with all it
// holds, at the end of the scope.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "wexa-test-") : path_(makeTempFolder(prefix)) {}
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when no folder could be created.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wexa::testing
