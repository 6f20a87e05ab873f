// How the user moves around: "Aller à" coordinates, dragging, the wheel, the
// keyboard, and the random seed.

import { chunkOf, type Camera } from "./geometry";

/**
 * The coordinates typed into the "Aller à" field: the text split at every
 * run of commas and white space, the first two pieces read as numbers.
 * Null unless both are finite numbers.
 */
export function parseGoto(text: string): [number, number] | null {
  const pieces = text.split(/[\s,]+/).filter((p) => p !== "");
  if (pieces.length < 2) return null;
  const x = Number(pieces[0]);
  const z = Number(pieces[1]);
  return Number.isFinite(x) && Number.isFinite(z) ? [x, z] : null;
}

/** A random seed text, −1073741824 … 1073741823, from a random fraction in [0, 1). */
export function randomSeed(random: number): string {
  return String(Math.floor(random * 2 ** 31) - 2 ** 30);
}

/** The camera after dragging by (dx, dy) CSS pixels at zoom s: the world follows the pointer. */
export function pan(camera: Camera, dx: number, dy: number, s: number): Camera {
  const n = dx / s;
  const r = (2 * dy) / s;
  return { x: camera.x - (n + r) / 2, z: camera.z - (r - n) / 2 };
}

/** The zoom after one wheel step: up (deltaY < 0) zooms in, down zooms out; 1 … 12. */
export function wheelZoom(s: number, deltaY: number): number {
  if (deltaY === 0) return s;
  return Math.max(1, Math.min(12, s + (deltaY < 0 ? 1 : -1)));
}

/**
 * The camera movement of one keyboard step: dt seconds (at most 0.05) with
 * the given lower-cased keys held. ZQSD and WASD both work, and the arrows.
 */
export function keyStep(keys: ReadonlySet<string>, dt: number): [number, number] {
  const step = 40 * Math.min(0.05, dt) * (keys.has("shift") ? 3 : 1);
  let u = 0;
  let v = 0;
  if (keys.has("z") || keys.has("w") || keys.has("arrowup")) {
    u -= step;
    v -= step;
  }
  if (keys.has("s") || keys.has("arrowdown")) {
    u += step;
    v += step;
  }
  if (keys.has("q") || keys.has("a") || keys.has("arrowleft")) {
    u -= step;
    v += step;
  }
  if (keys.has("d") || keys.has("arrowright")) {
    u += step;
    v -= step;
  }
  return [0.7 * u, 0.7 * v];
}

/** The coordinates overlay. */
export function coordsHtml(camera: Camera): string {
  return (
    "x <b>" +
    Math.round(camera.x) +
    "</b> · z <b>" +
    Math.round(camera.z) +
    "</b> · chunk <b>" +
    chunkOf(camera.x) +
    ", " +
    chunkOf(camera.z) +
    "</b>"
  );
}
