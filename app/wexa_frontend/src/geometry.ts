// Isometric geometry: chunk pictures, faces of block columns, where a chunk
// lands on the canvas, and the reverse look-up from a pointer to a column.

import { CHUNK_SIZE } from "./chunk";

/** Highest level a column can reach; pictures have room for it. */
export const MAX_LEVEL = 128;
/** Largest view radius in chunks. */
export const MAX_RADIUS = 20;
/** Duration of a chunk's reveal animation, in milliseconds. */
export const REVEAL_MS = 520;

export type Point = readonly [number, number];

export interface Camera {
  x: number;
  z: number;
}

/** Size of a chunk picture at zoom s (pixels per block) and where its sea line is. */
export function pictureGeometry(s: number): { width: number; height: number; top: number; vert: number } {
  return { width: 32 * s, height: 128 * s + 16 * s + s, top: 128 * s, vert: s };
}

/** The chunk that holds a world coordinate. */
export function chunkOf(v: number): number {
  return Math.floor(v / CHUNK_SIZE);
}

/** Screen point of the local point (x, z) at level L inside a picture whose top offset is top. */
export function project(x: number, z: number, level: number, s: number, top: number): Point {
  return [(x - z) * s + 16 * s, (x + z) * (s / 2) + top - level * s];
}

/** The top face (a diamond) of a block whose top corner is (sx, sy). */
export function topFace(sx: number, sy: number, s: number): Point[] {
  const half = s / 2;
  return [
    [sx, sy],
    [sx + s, sy + half],
    [sx, sy + s],
    [sx - s, sy + half],
  ];
}

/** The face towards +x (right on screen), n layers high; none when n ≤ 0. */
export function eastFace(sx: number, sy: number, s: number, n: number): Point[] | null {
  if (n <= 0) return null;
  const half = s / 2;
  const d = n * s;
  return [
    [sx, sy + s],
    [sx + s, sy + half],
    [sx + s, sy + half + d],
    [sx, sy + s + d],
  ];
}

/** The face towards +z (left on screen), n layers high; none when n ≤ 0. */
export function southFace(sx: number, sy: number, s: number, n: number): Point[] | null {
  if (n <= 0) return null;
  const half = s / 2;
  const d = n * s;
  return [
    [sx - s, sy + half],
    [sx, sy + s],
    [sx, sy + s + d],
    [sx - s, sy + half + d],
  ];
}

/**
 * The view radius that fills a canvas of w × h CSS pixels at zoom s, with
 * room for terrain up to amplitude blocks above the sea; 2 … 20.
 */
export function autoRadius(w: number, h: number, s: number, amplitude: number): number {
  const e = (w / 2 / s + h / s) / 2;
  return Math.max(2, Math.min(MAX_RADIUS, Math.ceil((e + amplitude) / 16) + 1));
}

/**
 * Screen position of chunk (x, z): the left edge of its picture and the
 * canvas line of its sea level.
 */
export function chunkScreen(
  x: number,
  z: number,
  camera: Camera,
  w: number,
  h: number,
  s: number,
  sea: number,
): { sx: number; y0: number } {
  const dx = x * 16 - camera.x;
  const dz = z * 16 - camera.z;
  return { sx: w / 2 + (dx - dz) * s - 16 * s, y0: h / 2 + ((dx + dz) * s) / 2 + sea * s };
}

/** Canvas point of the top corner of world column (wx, wz) at level L. */
export function columnScreen(
  wx: number,
  wz: number,
  level: number,
  camera: Camera,
  w: number,
  h: number,
  s: number,
  sea: number,
): Point {
  const dx = wx - camera.x;
  const dz = wz - camera.z;
  return [w / 2 + (dx - dz) * s, h / 2 + ((dx + dz) * s) / 2 + (sea - level) * s];
}

export type Placement = "visible" | "margin" | "far";

/**
 * Whether a chunk picture whose left edge is sx and sea line y0 lies on a
 * w × h canvas, within one picture width of it, or farther away.
 */
export function placement(sx: number, y0: number, s: number, w: number, h: number): Placement {
  const left = sx;
  const right = sx + 32 * s;
  const top = y0 - 128 * s;
  const bottom = y0 + 16 * s + s;
  if (right > 0 && left < w && bottom > 0 && top < h) return "visible";
  const m = 32 * s;
  if (right > -m && left < w + m && bottom > -m && top < h + m) return "margin";
  return "far";
}

/**
 * The chunks of a frame: those with |x − cx − 0.5| < radius and
 * |z − cz − 0.5| < radius, ordered back to front (by z, then x).
 */
export function frameOrder<T extends { x: number; z: number }>(
  chunks: Iterable<T>,
  cx: number,
  cz: number,
  radius: number,
): T[] {
  const out: T[] = [];
  for (const c of chunks) {
    if (Math.abs(c.x - cx - 0.5) < radius && Math.abs(c.z - cz - 0.5) < radius) out.push(c);
  }
  return out.sort((a, b) => a.z - b.z || a.x - b.x);
}

/** The reveal easing: 0 at the start, a slight overshoot, 1 at the end. */
export function ease(t: number): number {
  const u = t - 1;
  return 1 + 2.36 * u * u * u + 1.36 * u * u;
}

/** A column found under the pointer. */
export interface Pick<C> {
  wx: number;
  wz: number;
  column: C;
  top: number;
}

/**
 * The column under canvas point (px, py): levels are tried from the highest
 * down in quarter steps, and the first whose column reaches that level wins.
 * look gives a column and its top for a world column, or null when its chunk
 * cannot be picked.
 */
export function pickColumn<C>(
  px: number,
  py: number,
  w: number,
  h: number,
  s: number,
  camera: Camera,
  sea: number,
  look: (wx: number, wz: number) => { column: C; top: number } | null,
): Pick<C> | null {
  const a = (px - w / 2) / s;
  for (let level = MAX_LEVEL; level >= 0; level -= 0.25) {
    const b = (py - h / 2) / (s / 2) - 2 * (sea - level);
    const wx = Math.floor(camera.x + (a + b) / 2);
    const wz = Math.floor(camera.z + (b - a) / 2);
    const found = look(wx, wz);
    if (found && level <= found.top) return { wx, wz, column: found.column, top: found.top };
  }
  return null;
}

/**
 * Where the hover readout of size bw × bh goes for a pointer at (px, py):
 * 18 px right of and below it, or 12 px left of / above it when it would
 * pass the canvas's right / bottom edge.
 */
export function readoutPosition(
  px: number,
  py: number,
  bw: number,
  bh: number,
  w: number,
  h: number,
): { left: number; top: number } {
  let left = px + 18;
  let top = py + 18;
  if (left + bw > w) left = px - 12 - bw;
  if (top + bh > h) top = py - 12 - bh;
  return { left, top };
}
