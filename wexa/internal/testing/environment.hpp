// Setting and removing environment variables in tests, on every platform.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace wexa::testing {

inline void setEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unsetEnv(const char* name) {
#if defined(_WIN32)
  ::_putenv_s(name, "");  // an empty value removes the variable there
#else
  ::unsetenv(name);
#endif
}

// Sets an environment variable (or removes it, given null) for one scope,
// then puts back what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setEnv(name, value);
    } else {
      unsetEnv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setEnv(name_.c_str(), *saved_);
    } else {
      unsetEnv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace wexa::testing
