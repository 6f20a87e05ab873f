// Terravo's menu bar (see menu.hpp).
#include "menu.hpp"

#include <utility>

#include "wexa/error.hpp"
#include "wexa/typescript.hpp"
#include "wexa/window.hpp"

namespace terravo {
namespace {

// A menu command for the viewer: "save", "benchmark" or "preset:<name>".
const auto ViewerCommand = wexa::DeclareEvent<std::string>("viewer:command");

using Item = std::shared_ptr<wexa::MenuItem>;

// A plain labelled item; the accelerator defaults to empty.
Item item(std::string label, std::string accelerator = {}) {
  auto i = std::make_shared<wexa::MenuItem>();
  i->Label = std::move(label);
  i->Accelerator = std::move(accelerator);
  return i;
}

// An item whose action comes from the framework role r; it gets no Click handler here.
Item role(wexa::MenuRole r, std::string label, std::string accelerator = {}) {
  auto i = item(std::move(label), std::move(accelerator));
  i->Role = std::move(r);
  return i;
}

Item separator() {
  auto i = std::make_shared<wexa::MenuItem>();
  i->Type = "separator";
  return i;
}

// The items are moved in, so the caller's vector is consumed.
Item submenu(std::string label, std::vector<Item> items) {
  auto i = item(std::move(label));
  i->Submenu = std::move(items);
  return i;
}

// An item that sends a command to the viewer of the window it was chosen
// in. A menu can be chosen while no window holds the keyboard focus (with
// some window managers, or none); the command then goes to the first
// window, which in this program is the only viewer.
Item command(std::string id, std::string label, std::string accelerator, std::string text) {
  auto i = item(std::move(label), std::move(accelerator));
  i->ID = std::move(id);
  // text is moved into the handler, so every click emits the string captured when the item was
  // built.
  i->Click = [text = std::move(text)](wexa::MenuItem&, std::shared_ptr<wexa::Window> window) {
    if (!window) {
      const auto open = wexa::Windows();
      // If no window is open, the click is dropped without any message.
      if (open.empty()) return;
      window = open.front();
    }
    // A failed emit is only logged, because the click handler has no way to return an error.
    if (auto r = ViewerCommand.Emit(*window, text); !r) wexa::logLine(r.error().message());
  };
  return i;
}

}  // namespace

// A function-local static, built once on the first call and shared by every caller. Its order
// decides which preset gets which numeric shortcut.
const std::vector<std::string>& presetNames() {
  static const std::vector<std::string> names = {"Continent", "Archipel", "Montagnes", "Bruit brut"};
  return names;
}

std::shared_ptr<wexa::Menu> menuBar(bool development) {
  std::vector<Item> presets;
  // n counts from 1, so only the first nine presets get CmdOrCtrl+1 to CmdOrCtrl+9. With these
  // four names, Continent gets CmdOrCtrl+1 and Bruit brut gets CmdOrCtrl+4.
  int n = 0;
  for (const std::string& name : presetNames()) {
    ++n;
    presets.push_back(command("preset:" + name, name, n <= 9 ? "CmdOrCtrl+" + std::to_string(n) : "",
                              std::string(presetCommandPrefix) + name));
  }

  std::vector<Item> view = {
      submenu("Préréglages", std::move(presets)),
      command("benchmark", "Comparer les transports", "CmdOrCtrl+B", std::string(benchmarkCommand)),
      separator(),
      role("reload", "Recharger"),
      role("forceReload", "Recharger sans le cache"),
  };
  // The developer-tools item is added only in development builds, and it goes between the reload
  // items and the zoom group.
  if (development) view.push_back(role("toggleDevTools", "Outils de développement"));
  // Iterating an initializer_list gives const elements, so each i is a copy of the shared pointer
  // and the move only moves that copy.
  for (Item i : {separator(), role("resetZoom", "Taille réelle"), role("zoomIn", "Zoom avant"),
                 role("zoomOut", "Zoom arrière"), separator(), role("togglefullscreen", "Plein écran")}) {
    view.push_back(std::move(i));
  }

  // Only Fichier and Affichage contain commands sent to the viewer; every other entry is a
  // framework role.
  return wexa::NewMenu({
      submenu("Fichier",
              {
                  command("save", "Enregistrer l’image en PNG…", "CmdOrCtrl+S", std::string(saveCommand)),
                  separator(),
                  role("quit", "Quitter", "CmdOrCtrl+Q"),
              }),
      submenu("Édition",
              {
                  role("undo", "Annuler"),
                  role("redo", "Rétablir"),
                  separator(),
                  role("cut", "Couper"),
                  role("copy", "Copier"),
                  role("paste", "Coller"),
                  role("delete", "Supprimer"),
                  separator(),
                  role("selectAll", "Tout sélectionner"),
              }),
      submenu("Affichage", std::move(view)),
      submenu("Fenêtre",
              {
                  role("minimize", "Réduire"),
                  role("close", "Fermer la fenêtre"),
              }),
  });
}

}  // namespace terravo
