// Fixtures shared by the unit tests: chunks built column by column.

import { CHUNK_BYTES, COLUMN_BYTES, CHUNK_SIZE, type Column } from "./chunk";
import { drawJob, type Offscreen, type PictureAnswer, type PictureJob } from "./picture_worker";
import type { PictureWorker } from "./pictures";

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

/** A bitmap of the fake workers: its size, and whether it was closed. */
export interface FakeBitmap {
  width: number;
  height: number;
  closed: boolean;
  close(): void;
}

const noopContext = {
  fillStyle: "",
  strokeStyle: "",
  lineWidth: 1,
  beginPath() {},
  moveTo() {},
  lineTo() {},
  closePath() {},
  fill() {},
  stroke() {},
};

/** An off-screen canvas whose context draws nothing (context() null: none to be had). */
export function fakeOffscreen(w: number, h: number, context: () => unknown = () => noopContext): Offscreen {
  return {
    getContext: context,
    transferToImageBitmap: () => {
      const b: FakeBitmap = { width: w, height: h, closed: false, close: () => (b.closed = true) };
      return b as unknown as ImageBitmap;
    },
  };
}

/** A picture worker that keeps its jobs until told to answer them, with the real worker's drawing code. */
export class FakeWorker implements PictureWorker {
  onmessage: ((ev: MessageEvent<PictureAnswer>) => void) | null = null;
  onerror: ((ev: ErrorEvent) => void) | null = null;
  jobs: PictureJob[] = [];
  terminated = false;
  postMessage(job: PictureJob): void {
    this.jobs.push(job);
  }
  terminate(): void {
    this.terminated = true;
  }
  /** Answers every job held, oldest first; returns the bitmaps sent. */
  answerAll(context?: () => unknown): FakeBitmap[] {
    const out: FakeBitmap[] = [];
    for (const job of this.jobs.splice(0)) {
      const answer = drawJob(job, (w, h) => fakeOffscreen(w, h, context));
      if ("bitmap" in answer) out.push(answer.bitmap as unknown as FakeBitmap);
      this.onmessage?.({ data: answer } as MessageEvent<PictureAnswer>);
    }
    return out;
  }
}
