// Composing a frame: the visible chunk pictures placed back to front, drawn
// on demand within a time budget, scaled while their zoom is stale, revealed
// with a fade and a drop; then the column under the pointer. The canvas keeps
// the last frame: while the camera, zoom, sea and canvas size stay, a frame
// repaints only the boxes whose pictures came, went, moved or faded (and
// those under the old and new pointer highlight), clipped to them.

import { readColumn } from "./chunk";
import { columnTop } from "./colors";
import { chunkOf, chunkScreen, columnScreen, ease, frameOrder, pickColumn, placement, REVEAL_MS } from "./geometry";
import { closeSprite, dropSprite, type PicturePool } from "./pictures";
import { renderChunk, type Ctx2D, type PictureFactory } from "./render";
import { chunkKey, type Entry, type Sprite, type State } from "./state";

/** Time each frame may spend drawing chunk pictures, in milliseconds. */
export const PICTURE_BUDGET_MS = 8;
export const BACKGROUND = "#0e1014";

/** The parts of the canvas context that a frame uses beyond the renderer's. */
export type FrameCtx = Ctx2D &
  Pick<CanvasRenderingContext2D, "setTransform" | "fillRect" | "drawImage" | "globalAlpha" | "save" | "restore" | "rect" | "clip">;

/** A box on the canvas, in CSS pixels. */
interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A picture as a frame placed it. */
interface Shown extends Box {
  e: Entry;
  image: CanvasImageSource;
  alpha: number;
}

/** Beyond this share of the canvas, repainting boxes costs more than repainting it all. */
const MOST_OF_THE_CANVAS = 0.5;

/** Side of the cells that estimate how much of the canvas boxes cover, in CSS pixels. */
const CELL = 32;

/** The share of a w × h canvas that the boxes cover (overlaps counted once), by cells. */
export function coveredShare(boxes: readonly Box[], w: number, h: number): number {
  const cols = Math.max(1, Math.ceil(w / CELL));
  const rows = Math.max(1, Math.ceil(h / CELL));
  const cells = new Uint8Array(cols * rows);
  let covered = 0;
  for (const b of boxes) {
    const c0 = Math.max(0, Math.floor(b.x / CELL));
    const c1 = Math.min(cols - 1, Math.floor((b.x + b.w) / CELL));
    const r0 = Math.max(0, Math.floor(b.y / CELL));
    const r1 = Math.min(rows - 1, Math.floor((b.y + b.h) / CELL));
    for (let r = r0; r <= r1; r++) {
      for (let c = c0; c <= c1; c++) {
        if (cells[r * cols + c] === 0) {
          cells[r * cols + c] = 1;
          covered++;
        }
      }
    }
  }
  return covered / (cols * rows);
}

function overlaps(a: Box, b: Box): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * The boxes a frame must repaint after the last one: those of pictures
 * added, removed or placed differently, and the pointer highlight's old and
 * new boxes.
 */
function changedBoxes(before: readonly Shown[], now: readonly Shown[], highlights: (Box | null)[]): Box[] {
  const boxes: Box[] = [];
  const old = new Map(before.map((p) => [p.e, p]));
  for (const p of now) {
    const q = old.get(p.e);
    old.delete(p.e);
    if (q && q.image === p.image && q.x === p.x && q.y === p.y && q.w === p.w && q.h === p.h && q.alpha === p.alpha) {
      continue;
    }
    boxes.push(p);
    if (q) boxes.push(q);
  }
  for (const q of old.values()) boxes.push(q);
  for (const h of highlights) if (h) boxes.push(h);
  return boxes;
}

/** The on-screen canvas: its pixel size and its size in CSS pixels. */
export interface Screen {
  width: number;
  height: number;
  readonly clientWidth: number;
  readonly clientHeight: number;
}

/** Where the column under the pointer is described. */
export interface Readout {
  hide(): void;
  /** Shows html next to the pointer at (px, py) on a w × h canvas. */
  show(html: string, px: number, py: number, w: number, h: number): void;
}

export interface FrameDeps {
  screen: Screen;
  ctx: FrameCtx;
  devicePixelRatio: () => number;
  now: () => number;
  picture: PictureFactory<Sprite["canvas"]>;
  /** The workers that draw pictures; null, or once failed, the page draws them itself. */
  pool: PicturePool | null;
  readout: Readout;
  /** Describes a column for the readout (HTML). */
  describe: (wx: number, wz: number, column: ReturnType<typeof readColumn>, sea: number) => string;
  /** Called after the statistics' render time grew. */
  statsChanged: () => void;
  /** Called at the end of every frame (the coordinates overlay). */
  frameDone: () => void;
}

/** What the last frame did, for tests and the debug hook. */
export interface FrameReport {
  /** Pictures on the canvas. */
  placed: number;
  /** Pictures painted in this frame (only those in changed boxes, unless the view moved). */
  composed: number;
  /** Pictures drawn (rendered) on the page in this frame. */
  rendered: number;
  /** Pictures asked of the workers (or still on their way) in this frame. */
  asked: number;
  /** Chunks whose time to appear has not come. */
  waiting: number;
  animating: boolean;
  budgetRanOut: boolean;
}

export class Frames {
  /** The pointer position on the canvas, in CSS pixels, or null. */
  hover: { x: number; y: number } | null = null;
  last: FrameReport = { placed: 0, composed: 0, rendered: 0, asked: 0, waiting: 0, animating: false, budgetRanOut: false };
  count = 0;
  /** What the canvas shows: the pictures, the highlight, and the view they were placed for. */
  private shown: Shown[] | null = null;
  private shownHighlight: Box | null = null;
  private shownView = "";

  constructor(
    private readonly state: State,
    private readonly deps: FrameDeps,
  ) {}

  /** Makes the next frame repaint the whole canvas. */
  repaintAll(): void {
    this.shown = null;
  }

  /** Draws the canvas; returns whether another frame is needed. */
  drawFrame(): boolean {
    const { state, deps } = this;
    const start = deps.now();
    const { screen } = deps;
    const w = screen.clientWidth;
    const h = screen.clientHeight;
    const dpr = deps.devicePixelRatio();
    const pw = Math.round(w * dpr);
    const ph = Math.round(h * dpr);
    // Giving the canvas a size clears it.
    if (screen.width !== pw || screen.height !== ph) this.shown = null;
    if (screen.width !== pw) screen.width = pw;
    if (screen.height !== ph) screen.height = ph;

    const { s, radius } = state.view;
    const sea = state.params.seaLevel;
    const cx = chunkOf(state.camera.x);
    const cz = chunkOf(state.camera.z);
    const report: FrameReport = {
      placed: 0,
      composed: 0,
      rendered: 0,
      asked: 0,
      waiting: 0,
      animating: false,
      budgetRanOut: false,
    };
    const list: Shown[] = [];
    const pool = deps.pool !== null && deps.pool.failedReason === null ? deps.pool : null;
    deps.pool?.sweep();

    const current = (e: Entry) => e.sprite !== null && e.spriteStyle === state.styleEpoch;
    const draw = (e: Entry) => {
      const opts = { s, mode: state.view.mode, sea, borders: state.view.borders };
      if (pool) {
        // Asking costs the page next to nothing, and the pool holds a few
        // frames' worth at most: no budget. Placed when it arrives; a full
        // pool is asked again by the frame that an answer brings.
        if (pool.request(e, opts, state.styleEpoch)) report.asked++;
        return;
      }
      if (deps.now() - start > PICTURE_BUDGET_MS) {
        report.budgetRanOut = true;
        return;
      }
      closeSprite(e.sprite);
      e.sprite = renderChunk(e.data, opts, deps.picture);
      e.spriteS = s;
      e.spriteStyle = state.styleEpoch;
      report.rendered++;
    };

    const margin: Entry[] = [];
    const early: Entry[] = [];
    for (const e of frameOrder(state.loaded.values(), cx, cz, radius)) {
      const waiting = e.born > start;
      if (waiting) report.waiting++;
      const { sx, y0 } = chunkScreen(e.x, e.z, state.camera, w, h, s, sea);
      const where = placement(sx, y0, s, w, h);
      if (where === "far") {
        dropSprite(e);
        deps.pool?.forget(e);
        continue;
      }
      if (waiting) {
        if (pool && !current(e)) early.push(e);
        continue;
      }
      if (where === "margin") {
        if (!current(e)) margin.push(e);
        continue;
      }
      if (!current(e)) draw(e);
      const sprite = e.sprite;
      if (!sprite) continue;
      const k = s / e.spriteS;
      const y = y0 - sprite.top * k;
      const age = (start - e.born) / REVEAL_MS;
      const dw = sprite.canvas.width * k;
      const dh = sprite.canvas.height * k;
      // Revealing: fading in while it drops into place.
      const revealing = age < 1;
      if (revealing) report.animating = true;
      list.push({
        e,
        image: sprite.canvas as CanvasImageSource,
        x: Math.round(sx),
        y: Math.round(revealing ? y - (1 - ease(age)) * 16 * s : y),
        w: dw,
        h: dh,
        alpha: revealing ? Math.min(1, 2.5 * age) : 1,
      });
    }
    for (const e of margin) draw(e);
    // The workers draw the pictures of chunks still waiting for their turn
    // in a reveal wave, the next ones first, so that each is ready when its
    // turn comes; on the page they would take the frames' budget from the
    // chunks already shown.
    early.sort((a, b) => a.born - b.born);
    for (const e of early) draw(e);
    report.placed = list.length;

    const hovered = this.hovered(w, h, start);
    const view = [pw, ph, dpr, state.camera.x, state.camera.z, s, sea].join(" ");
    let boxes: Box[] | null = null; // null: all of it
    if (this.shown !== null && view === this.shownView) {
      boxes = changedBoxes(this.shown, list, [this.shownHighlight, hovered?.box ?? null]);
      if (coveredShare(boxes, w, h) > MOST_OF_THE_CANVAS) boxes = null;
    }
    report.composed = this.compose(list, boxes, w, h, dpr);
    this.shown = list;
    this.shownView = view;
    this.shownHighlight = hovered?.box ?? null;

    if (report.rendered > 0) {
      state.stats.renderMillis += deps.now() - start;
      deps.statsChanged();
    }
    this.showHover(hovered, w, h);
    deps.frameDone();
    this.last = report;
    this.count++;
    return report.waiting > 0 || report.animating || report.budgetRanOut;
  }

  /** The column under the pointer, or null; chunks younger than the reveal are left out. */
  pick(px: number, py: number, w: number, h: number, frameTime: number) {
    const { state } = this;
    const sea = state.params.seaLevel;
    return pickColumn(px, py, w, h, state.view.s, state.camera, sea, (wx, wz) => {
      const ccx = chunkOf(wx);
      const ccz = chunkOf(wz);
      const e = state.loaded.get(chunkKey(ccx, ccz));
      if (!e || frameTime - e.born < REVEAL_MS) return null;
      const column = readColumn(e.data, wx - ccx * 16, wz - ccz * 16);
      return { column, top: columnTop(column, state.view.mode, sea) };
    });
  }

  /**
   * Paints the background and the pictures, all of them or only within the
   * boxes (clipped to them, aligned to device pixels so that the result is
   * the same as painting everything); returns how many pictures it painted.
   */
  private compose(list: readonly Shown[], boxes: Box[] | null, w: number, h: number, dpr: number): number {
    const { ctx } = this.deps;
    if (boxes !== null && boxes.length === 0) return 0;
    ctx.save();
    if (boxes !== null) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.beginPath();
      for (const b of boxes) {
        const x0 = Math.floor(b.x * dpr);
        const y0 = Math.floor(b.y * dpr);
        ctx.rect(x0, y0, Math.ceil((b.x + b.w) * dpr) - x0, Math.ceil((b.y + b.h) * dpr) - y0);
      }
      ctx.clip();
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, w, h);
    // A device pixel's worth around each box: what rounding outwards took in.
    const grown = boxes?.map((b) => ({ x: b.x - 1, y: b.y - 1, w: b.w + 2, h: b.h + 2 }));
    let painted = 0;
    for (const p of list) {
      if (grown && !grown.some((b) => overlaps(b, p))) continue;
      ctx.globalAlpha = p.alpha;
      ctx.drawImage(p.image, p.x, p.y, p.w, p.h);
      painted++;
    }
    ctx.globalAlpha = 1;
    ctx.restore();
    return painted;
  }

  /** The column under the pointer with the box its highlight covers, or null. */
  private hovered(w: number, h: number, frameTime: number) {
    const hover = this.hover;
    const found = hover ? this.pick(hover.x, hover.y, w, h, frameTime) : null;
    if (!hover || !found) return null;
    const { state } = this;
    const s = state.view.s;
    const [x, y] = columnScreen(found.wx, found.wz, found.top, state.camera, w, h, s, state.params.seaLevel);
    // The stroke's mitred corners reach past half its width: twice its width all round.
    const m = 2 * Math.max(1, s / 4);
    return { hover, found, x, y, box: { x: x - s - m, y: y - m, w: 2 * (s + m), h: s + 2 * m } };
  }

  /** Highlights and describes the column under the pointer. */
  showHover(hovered: ReturnType<Frames["hovered"]>, w: number, h: number): void {
    const { state, deps } = this;
    if (!hovered) {
      deps.readout.hide();
      return;
    }
    const { hover, found, x, y } = hovered;
    const s = state.view.s;
    const { ctx } = deps;
    ctx.setTransform(deps.devicePixelRatio(), 0, 0, deps.devicePixelRatio(), 0, 0);
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + s, y + s / 2);
    ctx.lineTo(x, y + s);
    ctx.lineTo(x - s, y + s / 2);
    ctx.closePath();
    ctx.fillStyle = "rgba(250, 204, 21, 0.25)";
    ctx.fill();
    ctx.strokeStyle = "#facc15";
    ctx.lineWidth = Math.max(1, s / 4);
    ctx.stroke();
    deps.readout.show(deps.describe(found.wx, found.wz, found.column, state.params.seaLevel), hover.x, hover.y, w, h);
  }
}
