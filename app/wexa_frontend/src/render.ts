// Drawing one chunk into its own picture: block columns in isometric view,
// back to front, with side faces towards lower neighbours, a cut through the
// ground along the chunk's east and south edges, water, trees and cacti.

import { Block, CHUNK_SIZE, readColumns, type Column } from "./chunk";
import { biomeColor, blockPaint, colorText, columnPaint, columnTop, shade, type Mode, type RGB } from "./colors";
import { eastFace, project, southFace, topFace, type Point } from "./geometry";

/** The parts of a 2D canvas context that the renderer uses. */
export type Ctx2D = Pick<
  CanvasRenderingContext2D,
  "fillStyle" | "strokeStyle" | "lineWidth" | "beginPath" | "moveTo" | "lineTo" | "closePath" | "fill" | "stroke"
>;

export interface RenderOptions {
  /** Zoom: pixels per block. */
  s: number;
  mode: Mode;
  /** Sea level, in layers. */
  sea: number;
  borders: boolean;
}

/** Makes an off-screen picture of w × h pixels and its context. */
export type PictureFactory<C> = (w: number, h: number) => { canvas: C; ctx: Ctx2D };

export const BORDER_COLOR = "rgba(255, 214, 10, 0.9)";

const black: RGB = [0, 0, 0];

function fillPoly(ctx: Ctx2D, pts: Point[] | null, color: string, stroke = false): void {
  if (!pts) return;
  ctx.beginPath();
  ctx.moveTo(pts[0][0], pts[0][1]);
  for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i][0], pts[i][1]);
  ctx.closePath();
  ctx.fillStyle = color;
  ctx.fill();
  if (stroke) {
    ctx.strokeStyle = color;
    ctx.lineWidth = 1;
    ctx.stroke();
  }
}

/**
 * The height of a chunk's picture: down to its lowest shape and no further,
 * at most top + 16·s + s (down to level 0 under the front corner). The
 * ground is cut 12 layers under the sea, so most of that room would stay
 * empty; without it a picture of land near the sea holds about 40% fewer
 * pixels. Each shape ends s below the level its lowest layer rests on: side
 * faces at the lower neighbour inside the chunk or at the cut at its edge,
 * a top face at its own level, features at the layer under their lowest
 * (drawn except in "height" mode). Water never reaches below the ground's
 * cut; border strokes end within the top face. One row more holds the
 * antialiased edge.
 */
function pictureHeight(cols: readonly Column[], mode: Mode, s: number, sea: number, top: number): number {
  const last = CHUNK_SIZE - 1;
  const at = (x: number, z: number): Column => cols[z * CHUNK_SIZE + x];
  const cut = (h: number) => Math.min(h - 1, sea - 12);
  let bottom = 0;
  for (let z = 0; z < CHUNK_SIZE; z++) {
    for (let x = 0; x < CHUNK_SIZE; x++) {
      const c = at(x, z);
      const east = x === last ? cut(c.h) : Math.min(c.h, at(x + 1, z).h);
      const south = z === last ? cut(c.h) : Math.min(c.h, at(x, z + 1).h);
      let lowest = Math.min(east, south);
      if (mode !== "height") {
        // As drawn: a feature's faces go `layers` down from its level.
        if (c.f1block) lowest = Math.min(lowest, c.f1to - Math.max(0, c.f1to - c.f1from + 1));
        if (c.f2block) lowest = Math.min(lowest, c.f2to - Math.max(0, c.f2to - c.f1to));
      }
      bottom = Math.max(bottom, project(x, z, lowest, s, top)[1] + s);
    }
  }
  return Math.min(top + 16 * s + s, Math.ceil(bottom) + 1);
}

/**
 * Draws a chunk (2048 bytes) into a new picture 32·s wide, from above its
 * highest column down to its lowest shape. Returns the picture and its top
 * offset: the picture row of level 0 at the chunk's back corner.
 */
export function renderChunk<C>(data: Uint8Array, opts: RenderOptions, make: PictureFactory<C>): { canvas: C; top: number } {
  const { s, mode, sea } = opts;
  const cols = readColumns(data);
  let highest = 0;
  for (const c of cols) highest = Math.max(highest, columnTop(c, mode, sea));
  const top = highest * s + s;
  const half = s / 2;
  const at = (x: number, z: number): Column => cols[z * CHUNK_SIZE + x];
  const last = CHUNK_SIZE - 1;
  const { canvas, ctx } = make(32 * s, pictureHeight(cols, mode, s, sea, top));

  for (let z = 0; z < CHUNK_SIZE; z++) {
    for (let x = 0; x < CHUNK_SIZE; x++) {
      const c = at(x, z);
      const h = c.h;
      const paint = columnPaint(c, mode);
      const sh = shade(h);
      const dirt = mode === "blocks" ? blockPaint(Block.Dirt).side : paint.side;
      const stone = mode === "blocks" ? blockPaint(Block.Stone).side : paint.side;
      const [sx, sy] = project(x, z, h, s, top);

      // Side faces: towards a lower neighbour inside the chunk, or a cut
      // through the ground at the chunk's edge, down to 12 layers below the sea.
      const sides = [
        { face: eastFace, factor: 0.8, edge: x === last, neighbour: () => at(x + 1, z) },
        { face: southFace, factor: 0.64, edge: z === last, neighbour: () => at(x, z + 1) },
      ];
      for (const { face, factor, edge, neighbour } of sides) {
        if (!edge) {
          fillPoly(ctx, face(sx, sy, s, h - neighbour().h), colorText(paint.side, factor * sh));
          continue;
        }
        const base = Math.min(h - 1, sea - 12);
        const layer = (level: number) => project(x, z, level, s, top);
        fillPoly(ctx, face(sx, sy, s, 1), colorText(paint.side, factor));
        const [dx, dy] = layer(h - 1);
        fillPoly(ctx, face(dx, dy, s, Math.min(3, h - 1 - base)), colorText(dirt, factor));
        const [kx, ky] = layer(h - 4);
        fillPoly(ctx, face(kx, ky, s, h - 4 - base), colorText(stone, factor * 0.9));
      }

      fillPoly(ctx, topFace(sx, sy, s), colorText(paint.top, sh));

      if (mode !== "height") {
        if (h < sea) {
          const depth = Math.min(1, (sea - h) / 16);
          const water = blockPaint(Block.Water);
          const [wx, wy] = project(x, z, sea, s, top);
          const n = sea - Math.max(h, sea - 12);
          if (x === last) fillPoly(ctx, eastFace(wx, wy, s, n), colorText(water.side, 0.8 - 0.2 * depth));
          if (z === last) fillPoly(ctx, southFace(wx, wy, s, n), colorText(water.side, 0.65 - 0.2 * depth));
          const surface = mode === "biomes" ? (biomeColor(c.biome) ?? black) : water.top;
          fillPoly(ctx, topFace(wx, wy, s), colorText(surface, 1.18 - 0.5 * depth), true);
        }
        const features: [number, number, number][] = [];
        if (c.f1block) features.push([c.f1block, c.f1to, c.f1to - c.f1from + 1]);
        if (c.f2block) features.push([c.f2block, c.f2to, c.f2to - c.f1to]);
        for (const [kind, level, layers] of features) {
          const fp = blockPaint(kind);
          const [fx, fy] = project(x, z, level, s, top);
          fillPoly(ctx, eastFace(fx, fy, s, layers), colorText(fp.side, 0.85));
          fillPoly(ctx, southFace(fx, fy, s, layers), colorText(fp.side, 0.7));
          fillPoly(ctx, topFace(fx, fy, s), colorText(fp.top));
        }
      }

      if (opts.borders && (x === 0 || z === 0)) {
        const level = Math.max(h, h < sea && mode !== "height" ? sea : 0);
        const [bx, by] = project(x, z, level, s, top);
        ctx.strokeStyle = BORDER_COLOR;
        ctx.lineWidth = Math.max(1, s / 4);
        if (z === 0) {
          ctx.beginPath();
          ctx.moveTo(bx, by);
          ctx.lineTo(bx + s, by + half);
          ctx.stroke();
        }
        if (x === 0) {
          ctx.beginPath();
          ctx.moveTo(bx, by);
          ctx.lineTo(bx - s, by + half);
          ctx.stroke();
        }
      }
    }
  }
  return { canvas, top };
}

/** Base name of a saved picture: the seed text and the rounded camera position. */
export function pictureName(seed: string, x: number, z: number): string {
  return "terravo-" + seed + "-" + Math.round(x) + "_" + Math.round(z);
}
