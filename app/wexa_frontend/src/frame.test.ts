import { describe, expect, it, vi } from "vitest";
import { ease } from "./geometry";
import { coveredShare, Frames, type FrameCtx, type Readout } from "./frame";
import { PicturePool } from "./pictures";
import { initialState, chunkKey, type Entry, type State } from "./state";
import { FakeWorker, flatColumn, makeChunk } from "./testutil";

interface Placed {
  image: unknown;
  x: number;
  y: number;
  w: number;
  h: number;
  alpha: number;
}

function setup(opts: { renderCost?: number; placeCost?: number; workers?: number } = {}) {
  const state: State = initialState();
  state.view.radius = 8;
  let clock = 1000;
  const placed: Placed[] = [];
  const clip: number[][] = [];
  const pictures: { width: number; height: number }[] = [];
  const ctx = {
    globalAlpha: 1,
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    setTransform: vi.fn(),
    fillRect: vi.fn(),
    beginPath: vi.fn(),
    moveTo: vi.fn(),
    lineTo: vi.fn(),
    closePath: vi.fn(),
    fill: vi.fn(),
    stroke: vi.fn(),
    save: vi.fn(),
    restore: vi.fn(),
    /** The clip of the frame: its rectangles in device pixels. */
    rect(x: number, y: number, w: number, h: number) {
      clip.push([x, y, w, h]);
    },
    clip: vi.fn(),
    drawImage(image: unknown, x: number, y: number, w: number, h: number) {
      clock += opts.placeCost ?? 0;
      placed.push({ image, x, y, w, h, alpha: this.globalAlpha });
    },
  };
  const noop = { fillStyle: "", strokeStyle: "", lineWidth: 1, beginPath() {}, moveTo() {}, lineTo() {}, closePath() {}, fill() {}, stroke() {} };
  const readout = { hide: vi.fn(), show: vi.fn() } satisfies Readout;
  const screen = { width: 0, height: 0, clientWidth: 800, clientHeight: 600 };
  const deps = {
    screen,
    ctx: ctx as unknown as FrameCtx,
    devicePixelRatio: () => 1.5,
    now: () => clock,
    picture: (w: number, h: number) => {
      clock += opts.renderCost ?? 0;
      const canvas = { width: w, height: h };
      pictures.push(canvas);
      return { canvas: canvas as unknown as HTMLCanvasElement, ctx: noop };
    },
    readout,
    describe: (wx: number, wz: number) => "column " + wx + "," + wz,
    pool: null as PicturePool | null,
    statsChanged: vi.fn(),
    frameDone: vi.fn(),
  };
  const workers = Array.from({ length: opts.workers ?? 0 }, () => new FakeWorker());
  const poolPage = {
    isLoaded: (e: Entry) => state.loaded.get(chunkKey(e.x, e.z)) === e,
    answered: vi.fn(),
    failed: vi.fn(),
    busy: vi.fn(),
    now: () => clock,
    later: () => () => {}, // workers are never idle long enough here
  };
  if (workers.length > 0) deps.pool = new PicturePool(() => workers, poolPage);
  const frames = new Frames(state, deps);
  const add = (x: number, z: number, born = 0, h = 50): Entry => {
    const e: Entry = { x, z, data: makeChunk(() => flatColumn(h)), sprite: null, spriteS: 0, spriteStyle: -1, born };
    state.loaded.set(chunkKey(x, z), e);
    return e;
  };
  return {
    state,
    frames,
    deps,
    workers,
    poolPage,
    placed,
    clip,
    pictures,
    readout,
    screen,
    add,
    at: (t: number) => (clock = t),
    get clock() {
      return clock;
    },
  };
}

describe("drawFrame", () => {
  it("sizes the canvas in device pixels and draws in CSS pixels", () => {
    const t = setup();
    t.frames.drawFrame();
    expect([t.screen.width, t.screen.height]).toEqual([1200, 900]);
    expect(t.deps.ctx.setTransform).toHaveBeenCalledWith(1.5, 0, 0, 1.5, 0, 0);
    expect(t.deps.ctx.fillRect).toHaveBeenCalledWith(0, 0, 800, 600);
  });

  it("places a settled chunk's picture under the camera and needs no further frame", () => {
    const t = setup();
    const e = t.add(0, 0);
    expect(t.frames.drawFrame()).toBe(false);
    // Camera (8, 8), zoom 4, sea 40: left edge 400 − 64, sea line 300 − 32 + 160;
    // the picture of flat land at 50 ends at the cut 12 layers under the sea.
    expect(t.placed).toEqual([{ image: e.sprite?.canvas, x: 336, y: 428 - 204, w: 128, h: 157, alpha: 1 }]);
    expect([e.spriteS, e.spriteStyle]).toEqual([4, 0]);
    expect(t.deps.statsChanged).toHaveBeenCalledTimes(1);
  });

  it.each([
    { age: 0, alpha: 0 },
    { age: 0.2, alpha: 0.5 },
    { age: 0.5, alpha: 1 },
  ])("reveals a chunk at age $age with a fade and a drop", ({ age, alpha }) => {
    const t = setup();
    t.add(0, 0, 1000 - age * 520);
    expect(t.frames.drawFrame()).toBe(true);
    expect(t.placed[0].alpha).toBeCloseTo(alpha, 9);
    expect(t.placed[0].y).toBe(Math.round(224 - (1 - ease(age)) * 16 * 4));
  });

  it("waits for chunks whose time has not come", () => {
    const t = setup();
    t.add(0, 0, 1001);
    expect(t.frames.drawFrame()).toBe(true);
    expect(t.placed).toHaveLength(0);
    expect(t.frames.last.waiting).toBe(1);
    t.at(2000);
    expect(t.frames.drawFrame()).toBe(false);
    expect(t.placed).toHaveLength(1);
  });

  it("draws back to front and only the chunks of the view square", () => {
    const t = setup();
    t.state.view.radius = 2;
    for (const [x, z] of [
      [2, 2],
      [-1, -1],
      [0, 1],
      [1, 0],
      [-2, 0], // outside: x from −1 to 2
      [0, 3], // outside
    ]) t.add(x, z);
    t.frames.drawFrame();
    const order = t.placed.map((p) => [...t.state.loaded.values()].find((e) => e.sprite?.canvas === p.image)).map((e) => [e?.x, e?.z]);
    expect(order).toEqual([
      [-1, -1],
      [1, 0],
      [0, 1],
      [2, 2],
    ]);
  });

  it("keeps to the picture budget and picks up the rest in later frames", () => {
    const t = setup({ renderCost: 3 });
    for (let x = -1; x <= 2; x++) t.add(x, 0);
    // 3 ms per picture: after three the frame is past 8 ms.
    expect(t.frames.drawFrame()).toBe(true);
    expect(t.frames.last).toMatchObject({ rendered: 3, placed: 3, budgetRanOut: true });
    expect(t.state.stats.renderMillis).toBe(9);
    expect(t.frames.drawFrame()).toBe(false);
    expect(t.frames.last).toMatchObject({ rendered: 1, placed: 4, budgetRanOut: false });
    expect(t.state.stats.renderMillis).toBe(12);
  });

  it("scales pictures of another zoom until they are drawn again", () => {
    const t = setup({ renderCost: 10 });
    const e = t.add(0, 0);
    t.frames.drawFrame();
    const old = e.sprite;
    // Zoom 4 → 6 with a new style; an expensive picture before it uses up the budget.
    t.state.view.s = 6;
    t.state.styleEpoch++;
    t.add(0, -1);
    t.placed.length = 0;
    t.frames.drawFrame();
    expect(e.sprite).toBe(old);
    const p = t.placed.find((q) => q.image === old?.canvas);
    expect(p).toMatchObject({ w: 128 * 1.5, h: 157 * 1.5 });
    // The sea line stays put: y = y0 − top·k.
    const y0 = 300 + ((0 * 16 - 8 + (0 * 16 - 8)) * 6) / 2 + 40 * 6;
    expect(p?.y).toBe(Math.round(y0 - 204 * 1.5));
    expect(t.frames.drawFrame()).toBe(false);
    expect(e.spriteS).toBe(6);
  });

  it("draws pictures just off the canvas after the visible ones and drops those farther away", () => {
    const t = setup();
    t.state.view.radius = 12;
    const visible = t.add(0, 0);
    const margin = t.add(4, -4); // 8 chunks right: left edge at 848, within 128 px of the canvas
    const far = t.add(5, -5); // left edge at 976
    far.sprite = { canvas: { width: 1, height: 1 } as HTMLCanvasElement, top: 0 };
    far.spriteS = 4;
    far.spriteStyle = 0;
    t.frames.drawFrame();
    expect(t.placed).toHaveLength(1);
    expect(t.placed[0].image).toBe(visible.sprite?.canvas);
    expect(margin.sprite).not.toBeNull();
    expect(t.pictures[1]).toBe(margin.sprite?.canvas); // drawn second
    expect([far.sprite, far.spriteS, far.spriteStyle]).toEqual([null, 0, -1]);
  });
});

describe("drawFrame on the kept canvas", () => {
  /** Two settled chunks far apart and one frame drawn; the records cleared. */
  function settled() {
    const t = setup();
    t.state.view.radius = 4;
    const a = t.add(0, 0);
    const b = t.add(-3, 3); // left of the camera: its box does not meet a's
    t.frames.drawFrame();
    expect(t.frames.last).toMatchObject({ placed: 2, composed: 2 });
    t.placed.length = 0;
    t.clip.length = 0;
    vi.mocked(t.deps.ctx.fillRect).mockClear();
    return { t, a, b };
  }

  it("repaints nothing when nothing changed", () => {
    const { t } = settled();
    expect(t.frames.drawFrame()).toBe(false);
    expect(t.frames.last).toMatchObject({ placed: 2, composed: 0 });
    expect(t.placed).toEqual([]);
    expect(t.deps.ctx.fillRect).not.toHaveBeenCalled();
  });

  it("repaints only where a picture came, clipped to whole device pixels, with what overlaps it in order", () => {
    const { t, a, b } = settled();
    const c = t.add(1, 0); // right behind a's right half: they overlap
    t.frames.drawFrame();
    const box = t.placed.find((p) => p.image === c.sprite?.canvas);
    expect(box).toBeDefined();
    // Device pixels at 1.5: floor of the start, ceiling of the end.
    const x0 = Math.floor((box?.x ?? 0) * 1.5);
    const y0 = Math.floor((box?.y ?? 0) * 1.5);
    expect(t.clip).toEqual([[x0, y0, Math.ceil(((box?.x ?? 0) + 128) * 1.5) - x0, Math.ceil(((box?.y ?? 0) + 157) * 1.5) - y0]]);
    expect(t.deps.ctx.clip).toHaveBeenCalled();
    expect(t.deps.ctx.fillRect).toHaveBeenCalledTimes(1); // the background, within the clip
    // c lies behind a: c first, then a over it; b, far away, is not repainted.
    expect(t.placed.map((p) => p.image)).toEqual([c.sprite?.canvas, a.sprite?.canvas]);
    expect(t.placed.some((p) => p.image === b.sprite?.canvas)).toBe(false);
    expect(t.frames.last).toMatchObject({ placed: 3, composed: 2 });
  });

  it("repaints where a picture went", () => {
    const { t, b } = settled();
    const gone = { ...t.frames["shown"]?.find((p) => p.e === b) };
    t.state.loaded.delete(chunkKey(-3, 3));
    t.frames.drawFrame();
    expect(t.clip).toHaveLength(1);
    expect(t.clip[0][0]).toBe(Math.floor((gone.x ?? NaN) * 1.5));
    expect(t.placed).toEqual([]); // only background there now
    expect(t.deps.ctx.fillRect).toHaveBeenCalledTimes(1);
  });

  it.each([
    { what: "the camera moves", change: (t: ReturnType<typeof setup>) => (t.state.camera = { x: 9, z: 8 }) },
    { what: "the zoom changes", change: (t: ReturnType<typeof setup>) => (t.state.view.s = 5) },
    { what: "the canvas is resized", change: (t: ReturnType<typeof setup>) => (t.screen.clientWidth = 700) },
    { what: "asked to", change: (t: ReturnType<typeof setup>) => t.frames.repaintAll() },
  ])("repaints everything when $what", ({ change }) => {
    const { t } = settled();
    change(t);
    t.frames.drawFrame();
    expect(t.clip).toEqual([]);
    expect(t.frames.last.composed).toBe(t.frames.last.placed);
    expect(t.frames.last.placed).toBeGreaterThan(0);
  });

  it("repaints under the old and the new highlight when the pointer moves", () => {
    const { t } = settled();
    t.frames.hover = { x: 400, y: 262 };
    t.frames.drawFrame();
    expect(t.clip).toHaveLength(1); // the new highlight's box
    t.clip.length = 0;
    t.frames.hover = { x: 404, y: 266 };
    t.frames.drawFrame();
    expect(t.clip).toHaveLength(2); // the old one and the new one
    t.clip.length = 0;
    t.frames.hover = null;
    t.frames.drawFrame();
    expect(t.clip).toHaveLength(1); // the old one, cleared
    expect(t.readout.hide).toHaveBeenCalled();
  });
});

describe("coveredShare", () => {
  const box = (x: number, y: number, w: number, h: number) => ({ x, y, w, h });
  it.each([
    { what: "nothing", boxes: [], share: 0 },
    { what: "the whole canvas", boxes: [box(0, 0, 640, 320)], share: 1 },
    { what: "a quarter", boxes: [box(0, 0, 319, 159)], share: 0.25 },
    { what: "the same quarter twice (overlaps count once)", boxes: [box(0, 0, 319, 159), box(0, 0, 319, 159)], share: 0.25 },
    { what: "boxes off the canvas", boxes: [box(-500, -500, 100, 100), box(700, 400, 50, 50)], share: 0 },
  ])("$what", ({ boxes, share }) => {
    expect(coveredShare(boxes, 640, 320)).toBe(share);
  });
});

describe("hover", () => {
  it.each([
    { born: 0, shown: true },
    { born: 1000 - 519, shown: false }, // younger than the reveal
  ])("describes the column under the pointer of a chunk born at $born", ({ born, shown }) => {
    const t = setup();
    t.add(0, 0, born);
    t.frames.hover = { x: 400, y: 300 - 40 + 2 }; // the camera column's top at level 50
    t.frames.drawFrame();
    if (shown) {
      expect(t.readout.show).toHaveBeenCalledWith("column 8,8", 400, 262, 800, 600);
      expect(t.readout.hide).not.toHaveBeenCalled();
    } else {
      expect(t.readout.hide).toHaveBeenCalled();
      expect(t.readout.show).not.toHaveBeenCalled();
    }
  });

  it("hides the readout without a pointer", () => {
    const t = setup();
    t.add(0, 0);
    t.frames.drawFrame();
    expect(t.readout.hide).toHaveBeenCalled();
  });
});

describe("drawFrame with picture workers", () => {
  /** The height of each job's chunk (the chunks of these tests are flat). */
  const heights = (w: FakeWorker) => w.jobs.map((j) => j.data[0]);

  it("asks the workers in drawing order, evenly, as many as they hold, and places answers as they come", () => {
    // Placing a picture costs 1 ms: asking the workers is not held to the page's drawing budget.
    const t = setup({ workers: 2, placeCost: 1 });
    t.state.view.radius = 12;
    const entries: Entry[] = [];
    for (let i = 0; i < 30; i++) entries.push(t.add(i % 6, Math.floor(i / 6) - 3, 0, 20 + i));
    expect(t.frames.drawFrame()).toBe(false); // answers bring the next frames
    expect(t.frames.last).toMatchObject({ rendered: 0, placed: 0, asked: 24 });
    expect(t.pictures).toHaveLength(0); // nothing drawn on the page
    expect(t.workers.map((w) => w.jobs.length)).toEqual([12, 12]);
    // Jobs alternate between the workers in the frame's back-to-front order.
    expect(heights(t.workers[0])[0]).toBe(20 + 0 * 6 + 0); // (0, −3): the back corner comes first
    t.workers[0].answerAll();
    expect(t.poolPage.answered).toHaveBeenCalledTimes(12);
    const placed = entries.filter((e) => e.sprite !== null);
    expect(placed).toHaveLength(12);
    for (const e of placed) {
      expect(e.sprite?.canvas).toMatchObject({ width: 128, closed: false });
      expect([e.spriteS, e.spriteStyle]).toEqual([4, 0]);
    }
    // The next frame shows them and asks for the rest, without asking twice.
    t.frames.drawFrame();
    expect(t.frames.last).toMatchObject({ placed: 12, asked: 18, budgetRanOut: false });
    expect(t.workers.map((w) => w.jobs.length)).toEqual([6, 12]);
    t.workers.forEach((w) => w.answerAll());
    t.workers.forEach((w) => w.answerAll());
    t.frames.drawFrame();
    t.workers.forEach((w) => w.answerAll());
    t.frames.drawFrame();
    expect(t.frames.last.asked).toBe(0);
    expect(entries.every((e) => e.sprite !== null)).toBe(true);
    // From the first job to the last answer.
    expect(t.poolPage.busy).toHaveBeenCalled();
  });

  it("has pictures of a reveal wave's waiting chunks drawn ahead, the next ones first, and shows them only in their turn", () => {
    const t = setup({ workers: 1 });
    t.state.view.radius = 12;
    const shown = t.add(0, 0, 0, 30);
    const later = t.add(1, 0, 1400, 31);
    const sooner = t.add(0, 1, 1200, 32);
    const away = t.add(-10, 10, 1100, 33); // far off the canvas: its picture goes
    const awayPicture = { width: 1, height: 1, closed: false, close: () => (awayPicture.closed = true) };
    Object.assign(away, { sprite: { canvas: awayPicture as unknown as ImageBitmap, top: 0 }, spriteS: 4, spriteStyle: 0 });
    t.at(1000);
    expect(t.frames.drawFrame()).toBe(true);
    expect(awayPicture.closed).toBe(true);
    const [w] = t.workers;
    expect(heights(w)).toEqual([30, 32, 31]);
    expect(t.frames.last).toMatchObject({ waiting: 3, asked: 3 });
    w.answerAll();
    expect([shown, sooner, later].every((e) => e.sprite !== null)).toBe(true);
    expect(away.sprite).toBeNull();
    t.frames.drawFrame();
    expect(t.placed.map((p) => p.image)).toEqual([shown.sprite?.canvas]);
    // Their turn: placed with the pictures drawn ahead, nothing asked again.
    t.at(1500);
    expect(t.frames.drawFrame()).toBe(true); // revealing
    expect(t.frames.last).toMatchObject({ waiting: 0, asked: 0, placed: 3 });
    expect(w.jobs).toHaveLength(0);
  });

  it("closes pictures that arrive too late or that nobody shows any more", () => {
    const t = setup({ workers: 1 });
    t.state.view.radius = 12;
    const restyled = t.add(0, 0);
    const dropped = t.add(1, 0);
    const replaced = t.add(0, 1);
    const leaving = t.add(4, -4); // just off the canvas: drawn after the visible ones
    t.frames.drawFrame();
    const [w] = t.workers;
    expect(w.jobs).toHaveLength(4);
    // A restyle asks again; the first answer for the chunk is of no use.
    t.state.styleEpoch++;
    t.state.loaded.delete(chunkKey(1, 0));
    t.frames.drawFrame();
    expect(w.jobs).toHaveLength(4 + 3);
    const bitmaps = w.answerAll();
    expect(bitmaps.filter((b) => b.closed)).toHaveLength(4); // three of the first style, and the dropped chunk's
    expect(restyled.sprite?.canvas).toBe(bitmaps[4]);
    expect(restyled.spriteStyle).toBe(1);
    expect(dropped.sprite).toBeNull();
    // A chunk the loader replaced, and one that moved out of the view.
    const old = replaced.sprite?.canvas as unknown as { closed: boolean };
    t.add(0, 1);
    const leavingBitmap = leaving.sprite?.canvas as unknown as { closed: boolean };
    t.state.camera = { x: -8, z: 24 }; // one chunk farther away from it: out of the margin
    t.frames.drawFrame();
    expect(old.closed).toBe(true);
    expect(replaced.sprite).toBeNull();
    expect(leavingBitmap.closed).toBe(true);
    expect(leaving.sprite).toBeNull();
  });

  it.each([
    { how: "a worker's error event", fail: (w: FakeWorker) => w.onerror?.({ message: "boom" } as ErrorEvent), reason: "boom" },
    { how: "a job that cannot get a 2D context", fail: (w: FakeWorker) => w.answerAll(() => null), reason: "no 2D context" },
  ])("hands drawing back to the page after $how", ({ fail, reason }) => {
    const t = setup({ workers: 2 });
    const e = t.add(0, 0);
    t.frames.drawFrame();
    expect(e.sprite).toBeNull();
    fail(t.workers[0]);
    expect(t.poolPage.failed).toHaveBeenCalledWith(expect.stringContaining(reason));
    expect(t.workers.every((w) => w.terminated)).toBe(true);
    expect(t.frames.drawFrame()).toBe(false);
    expect(t.frames.last).toMatchObject({ rendered: 1, placed: 1, asked: 0 });
    expect(t.pictures).toHaveLength(1);
  });
});
