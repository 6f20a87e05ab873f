// The GTK backend's application controller through the framework, with a
// real web view on a private X server and private data folders: clearing
// the browsing data forgets what pages stored.
#include <gtest/gtest.h>

#include <string>

#include "wexa/app.hpp"
#include "wexa/http.hpp"
#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/json.hpp"
#include "wexa/protocol.hpp"
#include "wexa/window.hpp"

namespace {

using wexa::gtk::testing::evalOrFail;

// Two pages of one origin on a custom scheme.
void serveStoreScheme() {
  auto r = wexa::Protocol.Handle("store", [](wexa::http::ResponseWriter& w, const wexa::http::Request& req) {
    if (req.URL.Path != "/a.html" && req.URL.Path != "/b.html") return wexa::http::NotFound(w, req);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    wexa::http::WriteString(w, "<!doctype html><title>store</title><p>" + req.URL.Path + "</p>");
  });
  ASSERT_TRUE(r) << r.error().message();
}

void open(wexa::Window& w, const std::string& url) {
  ASSERT_TRUE(w.Page()->LoadURL(url));
  ASSERT_TRUE(
      wexa::gtk::testing::waitUntil(w, "location.href === '" + url + "' && document.readyState === 'complete'", 250))
      << url << " did not load";
}

// What the page sees of the origin's storage.
const char* kStored = R"(
  const db = await new Promise((ok, bad) => {
    const r = indexedDB.open('store', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('kv');
    r.onsuccess = () => ok(r.result);
    r.onerror = () => bad(r.error);
  });
  const kept = await new Promise((ok, bad) => {
    const g = db.transaction('kv').objectStore('kv').get('k');
    g.onsuccess = () => ok(g.result ?? null);
    g.onerror = () => bad(g.error);
  });
  db.close();
  return [localStorage.getItem('k'), kept];)";

TEST(LinuxAppController, ClearingBrowsingDataForgetsWhatPagesStored) {
  serveStoreScheme();
  wexa::App.SetName("Wexa Clear Test");
  wexa::gtk::testing::runWindowed(
      [] {
        wexa::WindowOptions o;
        o.Title = "store";
        o.URL = "store://localhost/a.html";
        return wexa::NewWindow(o);
      },
      [](wexa::Window& w) {
        open(w, "store://localhost/a.html");
        evalOrFail(w, R"(
          localStorage.setItem('k', 'local');
          const db = await new Promise((ok, bad) => {
            const r = indexedDB.open('store', 1);
            r.onupgradeneeded = () => r.result.createObjectStore('kv');
            r.onsuccess = () => ok(r.result);
            r.onerror = () => bad(r.error);
          });
          await new Promise((ok, bad) => {
            const t = db.transaction('kv', 'readwrite');
            t.objectStore('kv').put('indexed', 'k');
            t.oncomplete = ok;
            t.onerror = () => bad(t.error);
          });
          db.close();
          return true;)");
        // Another page of the origin sees it: the data is stored, not the page's.
        open(w, "store://localhost/b.html");
        EXPECT_EQ(evalOrFail(w, kStored), wexa::JSON::parse(R"(["local", "indexed"])"));

        auto cleared = wexa::App.ClearBrowsingData();
        ASSERT_TRUE(cleared) << cleared.error().message();
        open(w, "store://localhost/a.html");
        EXPECT_EQ(evalOrFail(w, kStored), wexa::JSON::parse("[null, null]"));
      });
}

}  // namespace
