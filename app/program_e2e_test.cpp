// Terravo end to end: the real program (services, chunk scheme, embedded
// viewer, main window) on the GTK backend under a private X server, the page
// driven through its own controls by script evaluation. Each test is one run
// of the program in its own process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "menu.hpp"
#include "program.hpp"
#include "wexa/app.hpp"
#include "wexa/frontend.hpp"
#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/linux/testing/dialog_driver.hpp"
#include "wexa/loop.hpp"
#include "wexa/menu.hpp"
#include "wexa/window.hpp"
#include "wexa_frontend_gen.hpp"
#include "world_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point processStart = Clock::now();

using wexa::gtk::testing::isPNG;

// Runs the program; once its main window is open, runs the scenario on
// another thread and quits.
void runTerravo(const std::function<void(wexa::Window&)>& scenario) {
  wexa::SetFrontend(terravo::frontendTree());
  auto world = std::make_shared<terravo::World>();
  ASSERT_TRUE(terravo::wireProgram(world));
  wexa::gtk::testing::runWindowed(
      [] {
        auto w = wexa::NewWindow(terravo::mainWindowOptions());
        // The smallest window the program allows: fewer chunks fill it, which
        // keeps the software-rendered page of the test display quick.
        if (w) w->SetSize(900, 600);
        return w;
      },
      scenario);
}

wexa::JSON eval(wexa::Window& w, const std::string& body) { return wexa::gtk::testing::evalOrFail(w, body); }

// Waits until the viewer is up and has nothing left to do.
void waitIdle(wexa::Window& w) {
  wexa::gtk::testing::waitUntil(w, "typeof window.__terravo === 'object' && document.readyState === 'complete'", 500);
  eval(w, "await window.__terravo.idle(); return 0");
}

void saveArtifact(const std::string& name, const std::vector<std::uint8_t>& png) {
  const fs::path dir = TERRAVO_ARTIFACTS;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                     static_cast<std::streamsize>(png.size()));
}


TEST(Terravo, DrawsOverEveryTransport) {
  runTerravo([](wexa::Window& w) {
    wexa::gtk::testing::waitUntil(w, "typeof window.__terravo === 'object' && window.__terravo.chunksDrawn > 0", 1500);
    const double firstDrawn = std::chrono::duration<double, std::milli>(Clock::now() - processStart).count();
    std::printf("[ figures ] process start to first chunks drawn: %.0f ms\n", firstDrawn);
    waitIdle(w);
    EXPECT_EQ(eval(w, "return document.title"), "Terravo");
    EXPECT_EQ(eval(w, "return window.__terravo.inApp"), true);
    EXPECT_EQ(eval(w, "return window.__terravo.errorText"), "");
    // The first pictures came from the page; the workers draw from then on,
    // one per processor the host has (the engine's own count is rounded).
    const std::size_t workers = std::min<std::size_t>(4, terravo::availableProcessors());
    EXPECT_EQ(eval(w, "return window.__terravo.pictures"), "workers: " + std::to_string(workers));

    for (const char* transport : {"protocol", "batch", "channel"}) {
      // Choose the transport as the user does, then regenerate from cold.
      const auto got = eval(w, std::string(R"(
        const t = window.__terravo;
        const select = document.getElementById('transport');
        select.value = ')") + transport + R"(';
        select.dispatchEvent(new Event('change', {bubbles: true}));
        document.getElementById('cold').click();
        await new Promise((r) => setTimeout(r, 50));
        await t.idle();
        return [t.state.view.transport, t.loadedCount > 0, t.chunksDrawn > 0, t.errorText, t.statsText.length > 0];)");
      EXPECT_EQ(got, wexa::JSON::array({transport, true, true, "", true})) << transport;
    }
  });
}

// Frames repaint only the boxes that changed on the kept canvas; the result
// must be the very pixels of painting everything, after a reveal wave and a
// wandering pointer (hover highlights come and go).
TEST(Terravo, RepaintingOnlyWhatChangedGivesTheSamePixels) {
  runTerravo([](wexa::Window& w) {
    waitIdle(w);
    const auto r = eval(w, R"js(
      const t = window.__terravo;
      const canvas = document.getElementById('canvas');
      const box = canvas.getBoundingClientRect();
      let partial = 0, running = true;
      const watch = () => {
        const f = t.lastFrame;
        if (f.composed < f.placed) partial++;
        if (running) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
      document.getElementById('cold').click();
      for (let i = 0; i < 40; i++) {
        canvas.dispatchEvent(new PointerEvent('pointermove', {
          clientX: box.left + box.width * (0.3 + i / 100), clientY: box.top + box.height * (0.4 + (i % 7) / 50),
          bubbles: true}));
        await new Promise((r) => setTimeout(r, 25));
      }
      await t.idle();
      running = false;
      const g = canvas.getContext('2d');
      const kept = g.getImageData(0, 0, canvas.width, canvas.height).data;
      t.repaintAll();
      const whole = g.getImageData(0, 0, canvas.width, canvas.height).data;
      let differing = 0;
      for (let i = 0; i < kept.length; i += 4) {
        if (kept[i] !== whole[i] || kept[i + 1] !== whole[i + 1] || kept[i + 2] !== whole[i + 2]) differing++;
      }
      return {partial, differing, placed: t.lastFrame.placed};)js");
    EXPECT_GT(r["partial"].get<int>(), 0) << r.dump();
    EXPECT_GT(r["placed"].get<int>(), 0) << r.dump();
    EXPECT_EQ(r["differing"].get<int>(), 0) << r.dump();
  });
}

// Chunk pictures come from the picture workers in this engine, and are the
// very pixels the page would draw: every mode, zooms from the smallest to the
// largest, with and without chunk borders.
TEST(Terravo, WorkersDrawTheSamePicturesAsThePage) {
  runTerravo([](wexa::Window& w) {
    waitIdle(w);
    EXPECT_EQ(eval(w, "window.__terravo.usePictureWorkers(true); return window.__terravo.pictures.startsWith('workers: ')"),
              true)
        << eval(w, "return window.__terravo.pictures").dump();
    // Idle workers stop, and start again for the pictures asked.
    EXPECT_EQ(eval(w, "await new Promise((r) => setTimeout(r, 4000)); return window.__terravo.workersRunning"), false);
    const auto got = eval(w, R"(
      const t = window.__terravo;
      const differences = await t.comparePictures([1, 2, 4, 7, 12], 3);
      return [differences, t.workersRunning];)");
    EXPECT_EQ(got, wexa::JSON::array({wexa::JSON::array(), true})) << got.dump();
    EXPECT_EQ(eval(w, "return window.__terravo.errorText"), "");
  });
}

TEST(Terravo, DrawsEveryViewModeWithScreenshots) {
  runTerravo([](wexa::Window& w) {
    waitIdle(w);
    const char* modes[] = {"blocks", "biomes", "height"};
    for (int index = 0; index < 3; ++index) {
      const auto got = eval(w, R"(
        const t = window.__terravo;
        document.querySelectorAll('#modes button')[)" + std::to_string(index) + R"(].click();
        await new Promise((r) => setTimeout(r, 50));
        await t.idle();
        return [t.state.view.mode, t.chunksDrawn > 0];)");
      EXPECT_EQ(got, wexa::JSON::array({modes[index], true})) << modes[index];
      auto png = w.CapturePage();
      ASSERT_TRUE(png) << png.error().message();
      EXPECT_TRUE(isPNG(*png));
      saveArtifact(std::string("terravo-") + modes[index] + ".png", *png);
    }
  });
}

TEST(Terravo, HoverShowsTheColumnUnderThePointer) {
  runTerravo([](wexa::Window& w) {
    waitIdle(w);
    const auto got = eval(w, R"(
      const t = window.__terravo;
      const canvas = document.getElementById('canvas');
      const r = canvas.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      canvas.dispatchEvent(new PointerEvent('pointermove', {clientX: x, clientY: y, bubbles: true, pointerType: 'mouse'}));
      await new Promise((res) => setTimeout(res, 100));
      const picked = t.pick(r.width / 2, r.height / 2);
      return [picked !== null, t.hoverText.length > 0];)");
    EXPECT_EQ(got, wexa::JSON::array({true, true}));
  });
}

TEST(Terravo, BenchmarkReportsThreeTransportsOver144Chunks) {
  runTerravo([](wexa::Window& w) {
    waitIdle(w);
    const auto lines = eval(w, R"(
      document.getElementById('bench').click();
      const t = window.__terravo;
      await new Promise((r) => setTimeout(r, 50));
      await t.idle();
      return [t.benchmarkLines, t.errorText, t.loadedCount];)");
    ASSERT_TRUE(lines.is_array() && lines.size() == 3) << lines.dump();
    EXPECT_EQ(lines[1], "");
    ASSERT_TRUE(lines[0].is_array());
    ASSERT_EQ(lines[0].size(), 5u) << lines[0].dump();
    for (const auto& line : lines[0]) std::printf("[ figures ] %s\n", line.get<std::string>().c_str());
    // After the three transports: the engine's floor for the batch's bytes, and the batch's ratio to it.
    EXPECT_TRUE(lines[0][3].get<std::string>().starts_with("plancher du moteur : chaud <b>")) << lines[0][3];
    EXPECT_TRUE(lines[0][3].get<std::string>().ends_with(" ms</b>, 289 Ko")) << lines[0][3];
    EXPECT_TRUE(lines[0][4].get<std::string>().starts_with("lot / plancher : <b>")) << lines[0][4];
    EXPECT_NE(eval(w, "return window.__terravo.benchmarkHtml").get<std::string>().find("144"), std::string::npos);
  });
}

TEST(Terravo, PresetsChangeTheWorld) {
  runTerravo([](wexa::Window& w) {
    waitIdle(w);
    const auto got = eval(w, R"(
      const t = window.__terravo;
      const before = JSON.stringify(t.state.params);
      const buttons = document.querySelectorAll('#presets button');
      buttons[buttons.length - 1].click();
      await new Promise((r) => setTimeout(r, 300));
      await t.idle();
      return [buttons.length > 1, JSON.stringify(t.state.params) !== before, t.chunksDrawn > 0, t.errorText];)");
    EXPECT_EQ(got, wexa::JSON::array({true, true, true, ""}));
  });
}

TEST(Terravo, SavesTheViewAsPNGThroughTheSaveDialog) {
  const fs::path target = fs::path(wexa::gtk::testing::privateDataFolders()) / "saved-view.png";
  std::atomic<bool> answered{false};
  std::string dialogError;
  runTerravo([&](wexa::Window& w) {
    waitIdle(w);
    // The user's answer to the save dialog: this path, typed and accepted.
    wexa::onMain([&] {
      wexa::gtk::testing::answerNextSaveDialog(target.string(), [&](const std::string& error) {
        dialogError = error;
        answered = true;
      });
    });
    const auto saved = eval(w, "return await window.__terravo.savePicture()");
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(dialogError, "");
    EXPECT_EQ(saved, target.string());
    EXPECT_EQ(eval(w, "return window.__terravo.errorText"), "");
  });
  std::ifstream in(target, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(isPNG(bytes)) << target << " holds " << bytes.size() << " bytes";
}

// Chooses a menu item as the backend reports a click: on the main thread.
void choose(const std::shared_ptr<wexa::MenuItem>& item) {
  ASSERT_NE(item, nullptr);
  wexa::onMain([&] { wexa::detail::menuItemClicked(item->uid()); });
}

TEST(Terravo, MenuBarCommandsDoWhatTheButtonsDo) {
  const fs::path target = fs::path(wexa::gtk::testing::privateDataFolders()) / "menu-saved-view.png";
  runTerravo([&](wexa::Window& w) {
    waitIdle(w);
    const auto menu = wexa::App.Menu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> titles;
    for (const auto& item : menu->Items()) titles.push_back(item->Label);
    EXPECT_EQ(titles, (std::vector<std::string>{"Fichier", "Édition", "Affichage", "Fenêtre"}));
    EXPECT_EQ(menu->ItemByID("save")->Accelerator, "CmdOrCtrl+S");

    // The menu offers the viewer's presets by their names; one of them gives
    // the world the parameters its button gives.
    wexa::JSON names = wexa::JSON::array();
    for (const std::string& name : terravo::presetNames()) names.push_back(name);
    EXPECT_EQ(eval(w, "return [...document.querySelectorAll('#presets button')].map((b) => b.textContent)"), names);
    const std::string name = terravo::presetNames().back();
    choose(menu->ItemByID("preset:" + name));
    const auto fromMenu = eval(w, R"(
      await new Promise((r) => setTimeout(r, 300));
      await window.__terravo.idle();
      return JSON.stringify(window.__terravo.state.params);)");
    const auto fromButton = eval(w, R"(
      const t = window.__terravo;
      t.state.params.scale += 1;  // away from the preset first
      [...document.querySelectorAll('#presets button')].find((b) => b.textContent === )" +
                                        wexa::JSON(name).dump() + R"().click();
      await new Promise((r) => setTimeout(r, 300));
      await t.idle();
      return JSON.stringify(t.state.params);)");
    EXPECT_EQ(fromMenu, fromButton);
    EXPECT_EQ(eval(w, "return window.__terravo.errorText"), "");

    // Saving from the menu goes through the save dialog like the button.
    std::atomic<bool> answered{false};
    wexa::onMain([&] {
      wexa::gtk::testing::answerNextSaveDialog(target.string(), [&](const std::string&) { answered = true; });
    });
    choose(menu->ItemByID("save"));
    EXPECT_TRUE(wexa::gtk::testing::waitUntil(w, "window.__terravo.busy === false", 1500));
    EXPECT_TRUE(answered.load());

    // The benchmark from the menu reports its three transports, the floor and the ratio.
    choose(menu->ItemByID("benchmark"));
    const auto lines = eval(w, R"(
      await new Promise((r) => setTimeout(r, 50));
      await window.__terravo.idle();
      return window.__terravo.benchmarkLines.length;)");
    EXPECT_EQ(lines, 5);
  });
  std::ifstream in(target, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(isPNG(bytes)) << target << " holds " << bytes.size() << " bytes";
}

}  // namespace
