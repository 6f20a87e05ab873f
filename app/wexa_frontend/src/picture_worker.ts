// The picture worker: draws chunk pictures with the page's own renderer on
// an OffscreenCanvas and hands each back as a transferred ImageBitmap.

import { renderChunk, type Ctx2D, type RenderOptions } from "./render";

/** A picture to draw: one chunk at one zoom and style. */
export interface PictureJob {
  id: number;
  data: Uint8Array;
  opts: RenderOptions;
}

/** A worker's answer: the picture, or why there is none. */
export type PictureAnswer = { id: number; bitmap: ImageBitmap; top: number } | { id: number; error: string };

/** What drawing needs of an off-screen canvas. */
export interface Offscreen {
  getContext(kind: "2d"): unknown;
  transferToImageBitmap(): ImageBitmap;
}

/** Draws a job on canvases made by make; a failure becomes the answer's error. */
export function drawJob(job: PictureJob, make: (w: number, h: number) => Offscreen): PictureAnswer {
  try {
    let made: Offscreen | null = null;
    const { top } = renderChunk(job.data, job.opts, (w, h) => {
      made = make(w, h);
      const ctx = made.getContext("2d") as Ctx2D | null;
      if (!ctx) throw new Error("no 2D context on an OffscreenCanvas in a worker");
      return { canvas: made, ctx };
    });
    return { id: job.id, bitmap: (made as unknown as Offscreen).transferToImageBitmap(), top };
  } catch (err) {
    return { id: job.id, error: String(err) };
  }
}

/** The worker's side of the messages, when this module runs as a worker. */
interface WorkerScope {
  onmessage: ((ev: MessageEvent<PictureJob>) => void) | null;
  postMessage(message: PictureAnswer, transfer: Transferable[]): void;
}

const scope = globalThis as unknown as Partial<WorkerScope> & { document?: unknown };
if (typeof scope.postMessage === "function" && scope.document === undefined && typeof OffscreenCanvas === "function") {
  const worker = scope as WorkerScope;
  worker.onmessage = (ev) => {
    const answer = drawJob(ev.data, (w, h) => new OffscreenCanvas(w, h) as unknown as Offscreen);
    worker.postMessage(answer, "bitmap" in answer ? [answer.bitmap] : []);
  };
}
