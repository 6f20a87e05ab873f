// The viewer page: builds the controls, wires them to the page's operations,
// and starts loading when the page runs inside the application.

import "./style.css";
import { bridge, Channel } from "wexa-runtime";
import { events, Files, World, type Chunk } from "./bindings";
import { parseCommand } from "./commands";
import { Frames, type FrameDeps } from "./frame";
import { Loader, type LoaderHost } from "./loader";
import PictureWorkerScript from "./picture_worker?worker&inline";
import { PicturePool, poolSize } from "./pictures";
import { coordsHtml, keyStep, pan, parseGoto, randomSeed, wheelZoom } from "./moves";
import { readoutHtml } from "./readout";
import { pictureName, renderChunk, type RenderOptions } from "./render";
import {
  applyPreset,
  chunkKey,
  initialState,
  modes,
  noiseSliders,
  presets,
  transports,
  viewSliders,
  worldSliders,
  type NumericParam,
  type SliderSpec,
  type Transport,
} from "./state";
import { encodeBase64, schemeBase } from "./transfer";
import { readoutPosition } from "./geometry";
import { Viewer } from "./viewer";

const OUTSIDE_MESSAGE =
  "Hors de l’application : lancez Terravo avec sa commande de développement, la génération du monde tourne dans la partie native (C++).";

function $<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error("missing element #" + id);
  return el as T;
}

const state = initialState();
const wexa = bridge();
const inApp = wexa !== undefined;

const canvas = $<HTMLCanvasElement>("canvas");
const view = $("view");
const coords = $("coords");
const hoverBox = $("hover");
const errorBox = $("error");
const statsBar = $("stats");
const seedField = $<HTMLInputElement>("seed");
const seedHint = $("seed-hint");
const benchButton = $<HTMLButtonElement>("bench");
const benchHint = $("bench-hint");
const transportList = $<HTMLSelectElement>("transport");
const autoBox = $<HTMLInputElement>("auto");
const gotoField = $<HTMLInputElement>("goto");

const ctx = canvas.getContext("2d");
if (!ctx) throw new Error("no 2D canvas");

// ---- Sliders ----

type SliderKey = NumericParam | "s" | "radius";
const sliders = new Map<SliderKey, { input: HTMLInputElement; value: HTMLElement }>();

function valueOf(key: SliderKey): number {
  return key === "s" || key === "radius" ? state.view[key] : state.params[key];
}

function setValue(key: SliderKey, v: number): void {
  if (key === "s" || key === "radius") state.view[key] = v;
  else state.params[key] = v;
}

/** Writes a value back into its slider and its text. */
function sync(key: SliderKey): void {
  const s = sliders.get(key);
  if (!s) return;
  s.input.value = String(valueOf(key));
  s.value.textContent = String(valueOf(key));
}

function buildSlider<K extends SliderKey>(parent: HTMLElement, spec: SliderSpec<K>, changed: () => void): void {
  const box = document.createElement("label");
  box.className = "slider";
  const head = document.createElement("div");
  head.className = "head";
  const label = document.createElement("span");
  label.textContent = spec.label;
  const value = document.createElement("span");
  value.className = "value";
  head.append(label, value);
  const input = document.createElement("input");
  input.type = "range";
  input.id = "s-" + spec.key;
  input.min = String(spec.min);
  input.max = String(spec.max);
  input.step = String(spec.step);
  box.append(head, input);
  parent.append(box);
  sliders.set(spec.key, { input, value });
  sync(spec.key);
  input.addEventListener("input", () => {
    setValue(spec.key, Number(input.value));
    value.textContent = String(valueOf(spec.key));
    changed();
  });
}

// ---- Operations ----

let viewer: Viewer;

const host: LoaderHost | null = inApp
  ? {
      stream: (p, cx, cz, radius, skip, ch) => World.stream(p, cx, cz, radius, skip, ch),
      resolveSeed: (seed) => World.resolveSeed(seed),
      clearCache: () => World.clearCache(),
      channel: () => new Channel<Chunk>(),
      fetch: (url) => fetch(url),
      now: () => performance.now(),
      schemeBase: schemeBase(wexa?.platform),
    }
  : null;

// Marks on the page's performance timeline for the start-up figures (the
// viewer benchmark reads them): the first chunk data, the first pictures.
const firstTimes = { data: false, drawn: false };
function markFirst(what: keyof typeof firstTimes): void {
  if (firstTimes[what]) return;
  firstTimes[what] = true;
  performance.mark("terravo:first-" + what);
}

const loader = host
  ? new Loader(state, host, {
      requestFrame: () => {
        if (state.loaded.size > 0) markFirst("data");
        viewer.requestFrame();
      },
      showError: (err) => viewer.showError(err),
      hideError: () => viewer.hideError(),
      showStats: () => viewer.showStats(),
    })
  : null;

// ---- Chunk pictures ----

/** Whether workers can draw here: workers, and 2D off-screen canvases that give bitmaps. */
function workersCanDraw(): boolean {
  try {
    return (
      typeof Worker === "function" &&
      typeof OffscreenCanvas === "function" &&
      typeof OffscreenCanvas.prototype.transferToImageBitmap === "function" &&
      new OffscreenCanvas(1, 1).getContext("2d") !== null
    );
  } catch {
    return false;
  }
}

function makePicture(w: number, h: number) {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  const cctx = c.getContext("2d");
  if (!cctx) throw new Error("no 2D canvas");
  return { canvas: c, ctx: cctx };
}

// The host's count of processors, asked at once: the engine may report a
// rounded one (WebKit reports 4 on a 2-core machine), and more workers than
// cores only make the page's own thread wait for one. The workers start once
// it is known (it comes long before the first pictures); outside the app, or
// should the host fail to answer, the engine's count serves.
let processors: number | null = null;
const processorsKnown: Promise<void> = inApp
  ? World.processors().then(
      (n) => {
        processors = n;
      },
      () => {},
    )
  : Promise.resolve();

function startPool(): PicturePool | null {
  if (!workersCanDraw()) return null;
  const size = poolSize(processors ?? navigator.hardwareConcurrency);
  const start = () => {
    const workers: Worker[] = [];
    try {
      for (let i = size; i > 0; i--) workers.push(new PictureWorkerScript());
    } catch (err) {
      for (const w of workers) w.terminate();
      throw err;
    }
    return workers;
  };
  try {
    return new PicturePool(start, {
      isLoaded: (e) => state.loaded.get(chunkKey(e.x, e.z)) === e,
      answered: () => viewer.requestFrame(),
      failed: (reason) => {
        console.warn("picture workers failed, pictures are drawn on the page:", reason);
        viewer.requestFrame();
      },
      busy: (millis) => {
        state.stats.renderMillis += millis;
        if (inApp) viewer.showStats();
      },
      now: () => performance.now(),
      later: (fn, ms) => {
        const id = window.setTimeout(fn, ms);
        return () => window.clearTimeout(id);
      },
    });
  } catch (err) {
    console.warn("picture workers unavailable, pictures are drawn on the page:", err);
    return null;
  }
}

// The workers start once the first pictures are on screen: until they can
// answer, the page draws the first frame's pictures itself within its
// budget, which shows the map sooner than waiting for them would. Null where
// workers cannot draw; the debug hook can switch them off to compare with
// pictures drawn by the page.
let pool: PicturePool | null = null;
let workersWanted = true;
let workersDue = true;
/** The workers were started and could not be. */
let workersFailedToStart = false;

function applyPictureWorkers(): void {
  if (workersWanted && pool === null) {
    pool = startPool();
    workersFailedToStart = pool === null;
  }
  frameDeps.pool = workersWanted ? pool : null;
}

const frameDeps: FrameDeps = {
  screen: canvas,
  ctx,
  devicePixelRatio: () => window.devicePixelRatio || 1,
  now: () => performance.now(),
  picture: makePicture,
  pool,
  readout: {
    hide: () => {
      hoverBox.hidden = true;
    },
    show: (html, px, py, w, h) => {
      hoverBox.innerHTML = html;
      hoverBox.hidden = false;
      const pos = readoutPosition(px, py, hoverBox.offsetWidth, hoverBox.offsetHeight, w, h);
      hoverBox.style.left = pos.left + "px";
      hoverBox.style.top = pos.top + "px";
    },
  },
  describe: readoutHtml,
  statsChanged: () => {
    if (inApp) viewer.showStats();
  },
  frameDone: () => {
    coords.innerHTML = coordsHtml(state.camera);
  },
};
const frames = new Frames(state, frameDeps);

viewer = new Viewer({
  state,
  loader,
  resolveSeed: inApp ? (seed) => World.resolveSeed(seed) : null,
  draw: () => {
    const more = frames.drawFrame();
    if (frames.last.placed > 0) {
      markFirst("drawn");
      if (workersDue) {
        workersDue = false;
        window.setTimeout(() => {
          void processorsKnown.then(() => {
            applyPictureWorkers();
            viewer.requestFrame();
          });
        }, 0);
      }
    }
    return more;
  },
  requestAnimationFrame: (fn) => requestAnimationFrame(fn),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  log: (err) => console.error(err),
  ui: {
    canvasSize: () => ({ w: canvas.clientWidth, h: canvas.clientHeight }),
    radiusChanged: () => sync("radius"),
    setStats: (html) => {
      statsBar.innerHTML = html;
    },
    setSeedHint: (text) => {
      seedHint.textContent = text;
    },
    showError: (text) => {
      errorBox.textContent = text;
      errorBox.hidden = false;
    },
    hideError: () => {
      errorBox.hidden = true;
    },
  },
});

// ---- Controls ----

for (const spec of noiseSliders) buildSlider($("noise"), spec, () => viewer.scheduleRegenerate());
for (const spec of worldSliders) buildSlider($("world"), spec, () => viewer.scheduleRegenerate());
buildSlider($("view-sliders"), viewSliders[0], () => viewer.restyle());
buildSlider($("view-sliders"), viewSliders[1], () => {
  void viewer.loadChunks();
  viewer.requestFrame();
});

function choosePreset(preset: (typeof presets)[number]): void {
  applyPreset(state.params, preset);
  for (const spec of [...noiseSliders, ...worldSliders]) sync(spec.key);
  viewer.regenerate();
}

for (const preset of presets) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = preset.name;
  b.addEventListener("click", () => choosePreset(preset));
  $("presets").append(b);
}

seedField.value = state.params.seed;
seedField.addEventListener("input", () => {
  state.params.seed = seedField.value;
  viewer.resolveSeedText();
  viewer.scheduleRegenerate();
});

$("dice").addEventListener("click", () => {
  state.params.seed = randomSeed(Math.random());
  seedField.value = state.params.seed;
  viewer.resolveSeedText();
  viewer.regenerate();
});

$<HTMLInputElement>("trees").addEventListener("change", (e) => {
  state.params.trees = (e.target as HTMLInputElement).checked;
  viewer.regenerate();
});

$<HTMLInputElement>("borders").addEventListener("change", (e) => {
  state.view.borders = (e.target as HTMLInputElement).checked;
  viewer.restyle();
});

function setRadiusLock(): void {
  const r = sliders.get("radius");
  if (r) r.input.disabled = state.view.auto;
}

autoBox.checked = state.view.auto;
setRadiusLock();
autoBox.addEventListener("change", () => {
  state.view.auto = autoBox.checked;
  setRadiusLock();
  viewer.applyAutoRadius();
});

const modeButtons: HTMLButtonElement[] = [];
for (const { mode, label } of modes) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.dataset.mode = mode;
  if (mode === state.view.mode) b.classList.add("active");
  b.addEventListener("click", () => {
    for (const other of modeButtons) other.classList.toggle("active", other === b);
    state.view.mode = mode;
    viewer.restyle();
  });
  modeButtons.push(b);
  $("modes").append(b);
}

for (const { value, label } of transports) {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = label;
  transportList.append(o);
}
transportList.value = state.view.transport;
transportList.addEventListener("change", () => {
  state.view.transport = transportList.value as Transport;
  viewer.regenerate();
});

function goTo(): void {
  const at = parseGoto(gotoField.value);
  if (!at) return;
  state.camera = { x: at[0], z: at[1] };
  viewer.cameraMoved();
}
$("go").addEventListener("click", goTo);
gotoField.addEventListener("keydown", (e) => {
  if (e.key === "Enter") goTo();
});

$("cold").addEventListener("click", () => {
  if (!inApp) return;
  World.clearCache().then(
    () => viewer.regenerate(),
    (err) => viewer.showError(err),
  );
});

let benchmarking = false;
function runBenchmark(): Promise<string[] | null> {
  if (!loader) return Promise.resolve(null);
  benchmarking = true;
  return loader
    .runBenchmark({
      setBusy: (busy) => {
        benchButton.disabled = busy;
        // Zooming or resizing during the benchmark must not change its radius.
        viewer.radiusHeld = busy;
        if (!busy) viewer.applyAutoRadius();
      },
      viewChanged: () => {
        transportList.value = state.view.transport;
        sync("radius");
      },
      regenerate: () => viewer.regenerate(),
      report: (html) => {
        benchHint.innerHTML = html;
      },
    })
    .catch((err) => {
      viewer.showError(err);
      return null;
    })
    .finally(() => {
      benchmarking = false;
    });
}
benchButton.addEventListener("click", () => void runBenchmark());

let saving: Promise<string | null> | null = null;
async function savePicture(): Promise<string | null> {
  if (!inApp) return null;
  try {
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (!blob) return null;
    const data = encodeBase64(new Uint8Array(await blob.arrayBuffer()));
    return await Files.savePNG(pictureName(state.params.seed, state.camera.x, state.camera.z), data);
  } catch (err) {
    viewer.showError(err);
    return null;
  }
}
function startSaving(): void {
  if (saving) return;  // one save dialog at a time
  saving = savePicture().finally(() => {
    saving = null;
  });
}
$("save").addEventListener("click", startSaving);

// The menu bar's commands do what the buttons do.
if (inApp) {
  events.viewerCommand.on((text) => {
    const command = parseCommand(text);
    if (command?.kind === "save") startSaving();
    else if (command?.kind === "benchmark" && !benchmarking) void runBenchmark();
    else if (command?.kind === "preset") choosePreset(command.preset);
  });
}

// ---- Moving around ----

let drag: { id: number; x: number; y: number } | null = null;

function setHover(e: PointerEvent): void {
  const r = canvas.getBoundingClientRect();
  frames.hover = { x: e.clientX - r.left, y: e.clientY - r.top };
  viewer.requestFrame();
}

canvas.addEventListener("pointerdown", (e) => {
  if (e.button !== 0) return;
  canvas.setPointerCapture(e.pointerId);
  drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
  canvas.classList.add("dragging");
});
canvas.addEventListener("pointermove", (e) => {
  if (drag && e.pointerId === drag.id) {
    const dx = e.clientX - drag.x;
    const dy = e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    if (dx !== 0 || dy !== 0) {
      state.camera = pan(state.camera, dx, dy, state.view.s);
      viewer.cameraMoved();
    }
  }
  setHover(e);
});
const endDrag = (e: PointerEvent) => {
  if (!drag || e.pointerId !== drag.id) return;
  drag = null;
  canvas.classList.remove("dragging");
  if (canvas.hasPointerCapture(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
};
canvas.addEventListener("pointerup", endDrag);
canvas.addEventListener("pointercancel", endDrag);
canvas.addEventListener("pointerleave", () => {
  frames.hover = null;
  viewer.requestFrame();
});

view.addEventListener(
  "wheel",
  (e) => {
    e.preventDefault();
    const s = wheelZoom(state.view.s, e.deltaY);
    if (s === state.view.s) return;
    state.view.s = s;
    sync("s");
    viewer.restyle();
  },
  { passive: false },
);

const keys = new Set<string>();

function inTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !["range", "checkbox", "radio", "button", "submit", "reset", "color", "file", "image"].includes(target.type);
}

window.addEventListener("keydown", (e) => {
  if (inTextField(e.target)) return;
  keys.add(e.key.toLowerCase());
});
window.addEventListener("keyup", (e) => {
  keys.delete(e.key.toLowerCase());
});
window.addEventListener("blur", () => keys.clear());

let lastKeyFrame = performance.now();
function keyLoop(t: number): void {
  const dt = Math.min(0.05, Math.max(0, (t - lastKeyFrame) / 1000));
  lastKeyFrame = t;
  const [du, dv] = keyStep(keys, dt);
  if (du !== 0 || dv !== 0) {
    state.camera = { x: state.camera.x + du, z: state.camera.z + dv };
    viewer.cameraMoved();
  }
  requestAnimationFrame(keyLoop);
}

new ResizeObserver(() => {
  viewer.applyAutoRadius();
  viewer.requestFrame();
}).observe(view);

// ---- Debug hook: the page's state for end-to-end tests ----

const hook = {
  state,
  get inApp() {
    return inApp;
  },
  get loadedCount() {
    return state.loaded.size;
  },
  /** Frames drawn since the start. */
  get framesDrawn() {
    return frames.count;
  },
  /** Chunk pictures placed on the canvas by the last frame. */
  get chunksDrawn() {
    return frames.last.placed;
  },
  get lastFrame() {
    return { ...frames.last };
  },
  /** Repaints the whole canvas now (pictures kept, nothing redrawn). */
  repaintAll() {
    frames.repaintAll();
    frames.drawFrame();
  },
  get statsText() {
    return statsBar.textContent ?? "";
  },
  get statsHtml() {
    return statsBar.innerHTML;
  },
  get coordsText() {
    return coords.textContent ?? "";
  },
  get seedHint() {
    return seedHint.textContent ?? "";
  },
  get errorText() {
    return errorBox.hidden ? "" : (errorBox.textContent ?? "");
  },
  get hoverText() {
    return hoverBox.hidden ? "" : (hoverBox.textContent ?? "");
  },
  get benchmarkLines() {
    return loader ? [...loader.benchLines] : [];
  },
  get benchmarkHtml() {
    return benchHint.innerHTML;
  },
  /** Whether anything is still going on: a load, a delayed regeneration, a frame, pictures being drawn, the benchmark, a save. */
  get busy() {
    return (
      (loader?.running ?? 0) > 0 ||
      viewer.regeneratePending ||
      viewer.frameRequested ||
      (pool?.pending ?? 0) > 0 ||
      benchmarking ||
      saving !== null
    );
  },
  /** Whether a load is running. */
  get loading() {
    return (loader?.running ?? 0) > 0;
  },
  /**
   * Every chunk of the view is on the canvas with its picture at the current
   * zoom and style (its reveal may still be running).
   */
  get fullyDrawn() {
    const f = frames.last;
    const pending = (pool?.pending ?? 0) > 0 || viewer.regeneratePending || hook.loading;
    return !pending && f.placed > 0 && f.waiting === 0 && f.asked === 0 && !f.budgetRanOut;
  },
  /** Draws pictures in the workers (where they can), or on the page. */
  usePictureWorkers(on: boolean) {
    workersWanted = on;
    workersDue = false;
    applyPictureWorkers();
  },
  /** How chunk pictures are drawn: "workers: N", or "page" with the reason. */
  get pictures() {
    const used = frameDeps.pool;
    if (used === null) {
      if (!workersWanted) return "page (chosen)";
      if (!workersCanDraw()) return "page (no workers)";
      return workersFailedToStart ? "page (the workers could not start)" : "page (the workers start after the first pictures)";
    }
    return used.failedReason === null ? "workers: " + used.workerCount : "page (" + used.failedReason + ")";
  },
  /** Whether the picture workers run (they stop after a while without work). */
  get workersRunning() {
    return pool?.running ?? false;
  },
  /**
   * Draws each loaded chunk given (all when none) both in a worker and on the
   * page, in every mode at the zooms given, with and without borders, and
   * compares the pixels; resolves to the differences found (empty: identical).
   */
  async comparePictures(zooms: number[], limit = 4): Promise<string[]> {
    if (pool === null || pool.failedReason !== null) throw new Error("no picture workers: " + hook.pictures);
    const differences: string[] = [];
    const chunks = [...state.loaded.values()].slice(0, limit);
    const pixels = (image: CanvasImageSource, w: number, h: number) => {
      const { canvas: c, ctx: cctx } = makePicture(w, h);
      cctx.drawImage(image, 0, 0);
      return cctx.getImageData(0, 0, c.width, c.height).data;
    };
    for (const e of chunks) {
      for (const mode of modes) {
        for (const s of zooms) {
          for (const borders of [false, true]) {
            const opts: RenderOptions = { s, mode: mode.mode, sea: state.params.seaLevel, borders };
            const what = e.x + "," + e.z + " " + mode.mode + " s=" + s + (borders ? " borders" : "");
            const page = renderChunk(e.data, opts, makePicture);
            // The same picture on a canvas with all the room the projection
            // has: the rows the picture leaves out must hold nothing.
            const room = page.top + 16 * s + s;
            const whole = renderChunk(e.data, opts, (w) => makePicture(w, room)).canvas;
            const kept = pixels(whole, whole.width, room);
            const want = pixels(page.canvas, whole.width, room);
            let lost = 0;
            for (let i = 0; i < kept.length; i++) if (kept[i] !== want[i]) lost++;
            if (lost > 0) differences.push(what + ": " + lost + " bytes differ from the picture drawn with all its room");
            const worker = await pool.render(e.data, opts);
            const bitmap = worker.canvas as ImageBitmap;
            if (bitmap.width !== page.canvas.width || bitmap.height !== page.canvas.height || worker.top !== page.top) {
              differences.push(what + ": sizes differ");
            } else {
              const a = pixels(page.canvas, bitmap.width, bitmap.height);
              const b = pixels(bitmap, bitmap.width, bitmap.height);
              let differing = 0;
              for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
              if (differing > 0) differences.push(what + ": " + differing + " bytes differ");
            }
            bitmap.close();
          }
        }
      }
    }
    return differences;
  },
  /** Resolves once nothing is going on (checked every 20 ms). */
  idle(): Promise<void> {
    return new Promise((resolve) => {
      const check = () => (hook.busy ? window.setTimeout(check, 20) : resolve());
      check();
    });
  },
  regenerate: () => viewer.regenerate(),
  runBenchmark,
  savePicture,
  goTo(x: number, z: number) {
    state.camera = { x, z };
    viewer.cameraMoved();
  },
  /** Describes the column at a canvas point (CSS pixels), as the hover readout would. */
  pick(x: number, y: number) {
    const found = frames.pick(x, y, canvas.clientWidth, canvas.clientHeight, performance.now());
    return found && { wx: found.wx, wz: found.wz, top: found.top, column: found.column };
  },
};
Object.defineProperty(window, "__terravo", { value: hook, enumerable: false });

// ---- Start ----

if (state.view.auto) {
  // Start with the radius that fills the view, so the first load is the only one.
  state.view.radius = viewer.autoRadius();
  sync("radius");
}
if (inApp) {
  viewer.resolveSeedText();
  viewer.regenerate();
} else {
  statsBar.textContent = OUTSIDE_MESSAGE;
}
viewer.requestFrame();
requestAnimationFrame(keyLoop);
