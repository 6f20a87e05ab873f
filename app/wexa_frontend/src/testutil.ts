// Fixtures shared by the unit tests: chunks built column by column.

import { CHUNK_BYTES, COLUMN_BYTES, CHUNK_SIZE, type Column } from "./chunk";

export const flatColumn = (h: number, more: Partial<Column> = {}): Column => ({
  h,
  block: 1,
  biome: 2,
  f1from: 0,
  f1to: 0,
  f1block: 0,
  f2to: 0,
  f2block: 0,
  ...more,
});

/** A chunk whose column (x, z) is col(x, z). */
export function makeChunk(col: (x: number, z: number) => Column): Uint8Array {
  const data = new Uint8Array(CHUNK_BYTES);
  for (let z = 0; z < CHUNK_SIZE; z++) {
    for (let x = 0; x < CHUNK_SIZE; x++) {
      const c = col(x, z);
      data.set([c.h, c.block, c.biome, c.f1from, c.f1to, c.f1block, c.f2to, c.f2block], (z * CHUNK_SIZE + x) * COLUMN_BYTES);
    }
  }
  return data;
}
