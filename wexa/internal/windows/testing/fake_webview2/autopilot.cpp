// The fake runtime's autopilot, for tests of whole programs: when the
// environment variable WEXA_FAKE_WEBVIEW2_AUTOPILOT names a folder, the first
// web view that navigates plays a page. It requests the URL it navigated to
// as its document, then every URL listed in <folder>/requests.txt (one per
// line, in the web view's form), one after the other, and writes each
// answer to <folder>/<n>.head (status, reason and header lines) and
// <folder>/<n>.body, n counting from 0 for the document. Then it asks its
// window to close, as a user clicking the close box does, and writes
// <folder>/done.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "wexa/internal/windows/testing/fake_webview2.hpp"
#include "wexa/internal/windows/testing/fake_webview2/fake.hpp"

namespace fakewv {

namespace {

struct Pilot {
  std::wstring folder;
  WebView* webview = nullptr;  // no reference: the program keeps it
  std::vector<std::wstring> urls;
  std::size_t next = 0;
  void* request = nullptr;  // the request waiting for its answer
};

Pilot* pilot = nullptr;

std::wstring folderSetting() {
  wchar_t buf[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"WEXA_FAKE_WEBVIEW2_AUTOPILOT", buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

void writeFile(const std::wstring& path, const void* data, std::size_t size) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::vector<std::wstring> readLines(const std::wstring& path) {
  std::vector<std::wstring> out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return out;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c != '\n') {
      if (c != '\r') line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty()) out.emplace_back(line.begin(), line.end());  // ASCII URLs
    line.clear();
  }
  if (!line.empty()) out.emplace_back(line.begin(), line.end());
  std::fclose(f);
  return out;
}

void step();

// Waits for the current answer without holding up the program's loop.
void poll() {
  FakeResponse r{};
  fakeWebView2_webResourceResponse(pilot->request, &r);
  if (!r.answered) {
    Sleep(1);
    post(poll);
    return;
  }
  const std::wstring base = pilot->folder + L"\\" + std::to_wstring(pilot->next);
  std::string head;
  if (r.hasResponse) {
    head = std::to_string(r.status) + " " + utf8(r.reason) + "\r\n" + utf8(r.headers);
  } else {
    head = "no response\r\n";
  }
  writeFile(base + L".head", head.data(), head.size());
  writeFile(base + L".body", r.body, r.bodySize);
  fakeWebView2_releaseWebResourceRequest(pilot->request);
  pilot->request = nullptr;
  ++pilot->next;
  post(step);
}

void step() {
  if (pilot->next < pilot->urls.size()) {
    const bool document = pilot->next == 0;
    pilot->request = fakeWebView2_webResourceRequested(pilot->webview, pilot->urls[pilot->next].c_str(), L"GET",
                                                       L"Accept: */*", nullptr, 0, document ? 1 : 0);
    post(poll);
    return;
  }
  // Everything answered: the user closes the window.
  writeFile(pilot->folder + L"\\done", "", 0);
  if (pilot->webview->controller != nullptr) PostMessageW(pilot->webview->controller->parent, WM_CLOSE, 0, 0);
}

}  // namespace

void autopilotNavigated(WebView* webview, const std::wstring& uri) {
  if (pilot != nullptr) return;
  std::wstring folder = folderSetting();
  if (folder.empty()) return;
  pilot = new Pilot{folder, webview, {uri}};
  for (std::wstring& u : readLines(folder + L"\\requests.txt")) pilot->urls.push_back(std::move(u));
  // The navigation goes on as the runtime's does: later, from the loop.
  post([uri] {
    if (fakeWebView2_navigationStarting(pilot->webview, uri.c_str(), 0) != 0) return;  // refused
    step();
  });
}

}  // namespace fakewv
