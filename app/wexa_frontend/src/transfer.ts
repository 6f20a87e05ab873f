// The pure parts of fetching chunks: URLs of the chunk scheme, the order of
// per-chunk requests, batch bodies, Base64 and the reveal wave.

import { CHUNK_BYTES } from "./chunk";
import { chunkKey, type ViewerParams, type Wave } from "./state";

/** The chunk scheme's base URL for the bridge's platform. */
export function schemeBase(platform: string | undefined): string {
  return platform === "win32" ? "http://chunk.localhost" : "chunk://localhost";
}

function query(params: ViewerParams): string {
  return "?p=" + encodeURIComponent(JSON.stringify(params));
}

/** URL of one chunk. */
export function chunkURL(base: string, x: number, z: number, params: ViewerParams): string {
  return base + "/" + x + "/" + z + query(params);
}

/** URL of the whole square of side 2·radius around the corner point (cx, cz). */
export function batchURL(base: string, cx: number, cz: number, radius: number, params: ViewerParams): string {
  return base + "/batch/" + cx + "/" + cz + "/" + radius + query(params);
}

/** URL of the floor: that many bytes the host holds ready, for measuring the engine alone. */
export function floorURL(base: string, bytes: number): string {
  return base + "/floor/" + bytes;
}

/**
 * The chunks of the square around (cx, cz) that are not held yet, nearest
 * first: by distance from the chunk's centre to the corner point (cx, cz),
 * equal distances in row order (z, then x).
 */
export function missingChunks(
  cx: number,
  cz: number,
  radius: number,
  has: (key: string) => boolean,
): [number, number][] {
  const list: [number, number][] = [];
  for (let dz = -radius; dz < radius; dz++) {
    for (let dx = -radius; dx < radius; dx++) {
      const x = cx + dx;
      const z = cz + dz;
      if (!has(chunkKey(x, z))) list.push([x, z]);
    }
  }
  // Squared distances: exact for these half-integers, so ties stay ties.
  const dist2 = ([x, z]: [number, number]) => (x + 0.5 - cx) ** 2 + (z + 0.5 - cz) ** 2;
  return list.sort((a, b) => dist2(a) - dist2(b));
}

export const BATCH_RECORD = 8 + CHUNK_BYTES; // 2056

export interface BatchRecord {
  x: number;
  z: number;
  /** The chunk bytes, a view into the body. */
  data: Uint8Array;
}

/** The records of a batch body; a trailing partial record is left out. */
export function batchRecords(body: ArrayBuffer): BatchRecord[] {
  const view = new DataView(body);
  const out: BatchRecord[] = [];
  for (let off = 0; off + BATCH_RECORD <= body.byteLength; off += BATCH_RECORD) {
    out.push({
      x: view.getInt32(off, true),
      z: view.getInt32(off + 4, true),
      data: new Uint8Array(body, off + 8, CHUNK_BYTES),
    });
  }
  return out;
}

/** The engine's own Base64 decoder, where it has one (about 2.5 times faster than atob and a copy loop). */
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64?.bind(Uint8Array);

/** Standard Base64 (with padding) to bytes; throws on invalid text. */
export function decodeBase64(text: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** Bytes to standard Base64, converted in slices of 32768 bytes. */
export function encodeBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += 32768) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768) as unknown as number[]));
  }
  return btoa(parts.join(""));
}

/** When a chunk received at now may be shown: during a wave, later the farther it lies from the wave's chunk. */
export function bornAt(now: number, wave: Wave | null, x: number, z: number): number {
  if (!wave) return now;
  return Math.max(now, wave.start + 35 * Math.hypot(x - wave.cx, z - wave.cz));
}
