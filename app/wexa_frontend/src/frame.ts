// Composing a frame: the visible chunk pictures placed back to front, drawn
// on demand within a time budget, scaled while their zoom is stale, revealed
// with a fade and a drop; then the column under the pointer.

import { readColumn } from "./chunk";
import { columnTop } from "./colors";
import { chunkOf, chunkScreen, columnScreen, ease, frameOrder, pickColumn, placement, REVEAL_MS } from "./geometry";
import { closeSprite, type PicturePool } from "./pictures";
import { renderChunk, type Ctx2D, type PictureFactory } from "./render";
import { chunkKey, type Entry, type Sprite, type State } from "./state";

/** Time each frame may spend drawing chunk pictures, in milliseconds. */
export const PICTURE_BUDGET_MS = 8;
export const BACKGROUND = "#0e1014";

/** The parts of the canvas context that a frame uses beyond the renderer's. */
export type FrameCtx = Ctx2D &
  Pick<CanvasRenderingContext2D, "setTransform" | "fillRect" | "drawImage" | "globalAlpha">;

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
  /** Pictures placed on the canvas. */
  placed: number;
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
  last: FrameReport = { placed: 0, rendered: 0, asked: 0, waiting: 0, animating: false, budgetRanOut: false };
  count = 0;

  constructor(
    private readonly state: State,
    private readonly deps: FrameDeps,
  ) {}

  /** Draws the canvas; returns whether another frame is needed. */
  drawFrame(): boolean {
    const { state, deps } = this;
    const start = deps.now();
    const { screen, ctx } = deps;
    const w = screen.clientWidth;
    const h = screen.clientHeight;
    const dpr = deps.devicePixelRatio();
    const pw = Math.round(w * dpr);
    const ph = Math.round(h * dpr);
    if (screen.width !== pw) screen.width = pw;
    if (screen.height !== ph) screen.height = ph;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, w, h);

    const { s, radius } = state.view;
    const sea = state.params.seaLevel;
    const cx = chunkOf(state.camera.x);
    const cz = chunkOf(state.camera.z);
    const report: FrameReport = { placed: 0, rendered: 0, asked: 0, waiting: 0, animating: false, budgetRanOut: false };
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
    for (const e of frameOrder(state.loaded.values(), cx, cz, radius)) {
      if (e.born > start) {
        report.waiting++;
        continue;
      }
      const { sx, y0 } = chunkScreen(e.x, e.z, state.camera, w, h, s, sea);
      const where = placement(sx, y0, s, w, h);
      if (where !== "visible") {
        if (where === "margin") {
          if (!current(e)) margin.push(e);
        } else {
          closeSprite(e.sprite);
          deps.pool?.forget(e);
          e.sprite = null;
          e.spriteS = 0;
          e.spriteStyle = -1;
        }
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
      if (age < 1) {
        ctx.globalAlpha = Math.min(1, 2.5 * age);
        ctx.drawImage(sprite.canvas, Math.round(sx), Math.round(y - (1 - ease(age)) * 16 * s), dw, dh);
        ctx.globalAlpha = 1;
        report.animating = true;
      } else {
        ctx.drawImage(sprite.canvas, Math.round(sx), Math.round(y), dw, dh);
      }
      report.placed++;
    }
    for (const e of margin) draw(e);

    if (report.rendered > 0) {
      state.stats.renderMillis += deps.now() - start;
      deps.statsChanged();
    }
    this.showHover(w, h, start);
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

  /** Highlights and describes the column under the pointer. */
  showHover(w: number, h: number, frameTime: number): void {
    const { state, deps } = this;
    const hover = this.hover;
    const found = hover ? this.pick(hover.x, hover.y, w, h, frameTime) : null;
    if (!hover || !found) {
      deps.readout.hide();
      return;
    }
    const s = state.view.s;
    const sea = state.params.seaLevel;
    const [x, y] = columnScreen(found.wx, found.wz, found.top, state.camera, w, h, s, sea);
    const { ctx } = deps;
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
    deps.readout.show(deps.describe(found.wx, found.wz, found.column, sea), hover.x, hover.y, w, h);
  }
}
