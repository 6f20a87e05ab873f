import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Loader } from "./loader";
import { PageError } from "./loader";
import { initialState } from "./state";
import { errorText, Viewer, type ViewerUI } from "./viewer";

function setup(opts: { inApp?: boolean; size?: { w: number; h: number }; draws?: boolean[] } = {}) {
  const state = initialState();
  const loads = vi.fn(async () => null);
  const frames: (() => void)[] = [];
  const draws = [...(opts.draws ?? [])];
  const ui = {
    canvasSize: () => opts.size ?? { w: 1110, h: 880 },
    radiusChanged: vi.fn(),
    setStats: vi.fn(),
    setSeedHint: vi.fn(),
    showError: vi.fn(),
    hideError: vi.fn(),
  } satisfies ViewerUI;
  const resolves: { seed: string; done: (v: string) => void }[] = [];
  const inApp = opts.inApp ?? true;
  const viewer = new Viewer({
    state,
    ui,
    loader: inApp ? ({ loadChunks: loads } as unknown as Loader) : null,
    resolveSeed: inApp ? (seed) => new Promise((done) => resolves.push({ seed, done })) : null,
    draw: vi.fn(() => draws.shift() ?? false),
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: () => {},
  });
  const runFrames = () => {
    let n = 0;
    while (frames.length > 0) {
      frames.shift()?.();
      n++;
    }
    return n;
  };
  return { state, viewer, loads, ui, resolves, runFrames, frames };
}

describe("regeneration", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs once for edits within 120 ms of each other", () => {
    const t = setup();
    t.viewer.scheduleRegenerate(); // the seed field
    vi.advanceTimersByTime(119);
    t.viewer.scheduleRegenerate(); // a slider
    vi.advanceTimersByTime(119);
    expect(t.viewer.regenerations).toBe(0);
    vi.advanceTimersByTime(1);
    expect(t.viewer.regenerations).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(t.viewer.regenerations).toBe(1);
    expect(t.loads).toHaveBeenCalledTimes(1);
  });

  it("drops every chunk and the render time, and takes a new parameter epoch", () => {
    const t = setup();
    t.state.loaded.set("0,0", { x: 0, z: 0, data: new Uint8Array(2048), sprite: null, spriteS: 0, spriteStyle: -1, born: 0 });
    t.state.stats.renderMillis = 55;
    t.viewer.regenerate();
    expect(t.state.loaded.size).toBe(0);
    expect(t.state.stats.renderMillis).toBe(0);
    expect(t.state.paramEpoch).toBe(1);
    expect(t.viewer.frameRequested).toBe(true);
    expect(t.loads).toHaveBeenCalledTimes(1);
  });

  it("at once replaces a pending delayed one", () => {
    const t = setup();
    t.viewer.scheduleRegenerate();
    t.viewer.regenerate(); // a preset
    vi.advanceTimersByTime(500);
    expect(t.viewer.regenerations).toBe(1);
  });

  it("never calls the host outside the application", () => {
    const t = setup({ inApp: false });
    t.viewer.regenerate();
    t.viewer.resolveSeedText();
    t.state.camera.x += 100;
    t.viewer.cameraMoved();
    t.state.view.s = 1;
    t.viewer.restyle();
    expect(t.loads).not.toHaveBeenCalled();
    expect(t.state.view.radius).toBe(20); // the radius still follows the canvas
  });
});

describe("cameraMoved", () => {
  it.each([
    [{ x: 15.9, z: 0.1 }, 0],
    [{ x: 16, z: 8 }, 1],
    [{ x: 8, z: -0.5 }, 1],
  ])("moving the camera to %j loads %i time(s)", (to, n) => {
    const t = setup();
    t.state.camera = to;
    t.viewer.cameraMoved();
    t.viewer.cameraMoved();
    expect(t.loads).toHaveBeenCalledTimes(n);
    expect(t.viewer.frameRequested).toBe(true);
  });
});

describe("requestFrame", () => {
  it("keeps one frame pending and requests more while the frame asks for it", () => {
    const t = setup({ draws: [true, true, false] });
    t.viewer.requestFrame();
    t.viewer.requestFrame();
    expect(t.frames).toHaveLength(1);
    expect(t.runFrames()).toBe(3);
    expect(t.viewer.frameRequested).toBe(false);
  });
});

describe("applyAutoRadius", () => {
  it.each([
    { size: { w: 1110, h: 880 }, s: 4, want: 15 },
    { size: { w: 1110, h: 880 }, s: 1, want: 20 },
    { size: { w: 300, h: 200 }, s: 12, want: 5 }, // e ≈ 14.6 → ceil(3.41) + 1
    { size: { w: 0, h: 0 }, s: 8, want: 4 }, // ceil(40/16) + 1
  ])("at zoom $s on $size.w × $size.h the radius becomes $want", ({ size, s, want }) => {
    const t = setup({ size });
    t.state.view.s = s;
    t.viewer.applyAutoRadius();
    expect(t.state.view.radius).toBe(want);
    expect(t.ui.radiusChanged).toHaveBeenCalledTimes(1);
    expect(t.loads).toHaveBeenCalledTimes(1);
    // Unchanged: nothing more happens.
    t.viewer.applyAutoRadius();
    expect(t.loads).toHaveBeenCalledTimes(1);
  });

  it("does nothing while the automatic radius is off", () => {
    const t = setup();
    t.state.view.auto = false;
    t.viewer.applyAutoRadius();
    expect(t.state.view.radius).toBe(8);
    expect(t.loads).not.toHaveBeenCalled();
  });

  it("leaves a held radius alone", () => {
    const t = setup();
    t.viewer.radiusHeld = true;
    t.state.view.radius = 6;
    t.viewer.restyle();
    expect(t.state.view.radius).toBe(6);
    t.viewer.radiusHeld = false;
    t.viewer.applyAutoRadius();
    expect(t.state.view.radius).toBe(15);
  });

  it("follows a restyle", () => {
    const t = setup();
    t.state.view.s = 2;
    t.viewer.restyle();
    expect(t.state.styleEpoch).toBe(1);
    expect(t.state.view.radius).toBe(20);
  });
});

describe("resolveSeedText", () => {
  it("shows the latest answer only", async () => {
    const t = setup();
    t.viewer.resolveSeedText();
    t.state.params.seed = "42";
    t.viewer.resolveSeedText();
    expect(t.resolves.map((r) => r.seed)).toEqual(["wexa", "42"]);
    t.resolves[1].done("42");
    t.resolves[0].done("-99");
    await Promise.resolve();
    await Promise.resolve();
    expect(t.ui.setSeedHint.mock.calls).toEqual([["→ 42"]]);
  });
});

describe("errorText", () => {
  it.each([
    [Object.assign(new Error("wexa: channel closed"), { name: "CallError", method: "World.Stream" }), "wexa: channel closed"],
    [new PageError("chunk 3,4: 400 bad chunk coordinates\n"), "chunk 3,4: 400 bad chunk coordinates\n"],
    [new TypeError("Failed to fetch"), "TypeError: Failed to fetch"],
    ["plain text", "plain text"],
  ])("%s → %j", (err, want) => expect(errorText(err)).toBe(want));
});
