// Runs the built terravo-cli (TERRAVO_CLI, set by the build) for the tests:
// its exit status and what it wrote to standard output and standard error.
#pragma once

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace terravo::test_cli {

struct Result {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

#if defined(_WIN32)
inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument as the C runtime splits a command line: in double quotes,
// with the backslashes before a quote (and before the closing quote)
// doubled and every quote escaped.
inline std::wstring quote(const std::string& arg) {
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : wide(arg)) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, L'\\');
  return q + L"\"";
}

// A file the child writes its output to.
inline HANDLE inheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the program with its output in the files out and err; its exit code,
// or -1 when it could not be run.
inline int exitCodeOf(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::wstring cmd = quote(TERRAVO_CLI);
  for (const auto& a : args) cmd += L" " + quote(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = inheritableFile(out);
  si.hStdError = inheritableFile(err);
  PROCESS_INFORMATION pi{};
  const bool started = si.hStdOutput != INVALID_HANDLE_VALUE && si.hStdError != INVALID_HANDLE_VALUE &&
                       ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (si.hStdOutput != INVALID_HANDLE_VALUE) ::CloseHandle(si.hStdOutput);
  if (si.hStdError != INVALID_HANDLE_VALUE) ::CloseHandle(si.hStdError);
  if (!started) return -1;
  DWORD code = 0;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  const bool known = ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return known ? static_cast<int>(code) : -1;
}
#else
inline std::string quote(const std::string& arg) {
  std::string q = "'";
  for (const char c : arg) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

inline int exitCodeOf(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::string cmd = quote(TERRAVO_CLI);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(out) + " 2>" + quote(err);
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

inline Result run(const std::vector<std::string>& args) {
  // CTest runs tests in parallel processes: name the files after the test.
  const std::string base = ::testing::TempDir() + "terravo_cli_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(::getpid());
  const std::string out = base + ".out";
  const std::string err = base + ".err";
  const int status = exitCodeOf(args, out, err);
  Result r{status, slurp(out), slurp(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

}  // namespace terravo::test_cli
