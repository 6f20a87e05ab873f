// Chunk pictures drawn off the page's thread: a pool of picture workers,
// each missing picture asked of the least busy one in the order the frame
// asks, and placed on its chunk when it arrives, unless the chunk has gone
// or wants another picture by then (the picture is then closed at once).
// Workers that have had nothing to do for a while are stopped, as each holds
// tens of megabytes, and started again by the next picture asked.

import type { PictureAnswer, PictureJob } from "./picture_worker";
import type { RenderOptions } from "./render";
import type { Entry, Sprite } from "./state";

/** The part of a Worker the pool uses. */
export interface PictureWorker {
  postMessage(job: PictureJob): void;
  onmessage: ((ev: MessageEvent<PictureAnswer>) => void) | null;
  onerror: ((ev: ErrorEvent) => void) | null;
  terminate(): void;
}

/** Workers at most, whatever the number of cores. */
export const MAX_WORKERS = 4;
/**
 * Jobs a worker holds at once. New jobs are handed out by frames, at most
 * one every 16 ms, so a worker needs a frame's worth of work queued (a chunk
 * takes 1–2 ms at the default zoom); more would only make nearer chunks
 * asked by a later frame wait behind far ones.
 */
export const JOBS_PER_WORKER = 12;

/**
 * How long the workers may have nothing to do before they are stopped, in
 * milliseconds. Starting them again costs a few milliseconds before the first
 * picture; a settled map or a pause in panning longer than this frees them.
 */
export const IDLE_MS = 2000;

/** The pool's size for a number of cores (unknown: 2). */
export function poolSize(cores: number | undefined): number {
  return Math.max(1, Math.min(MAX_WORKERS, Math.floor(cores || 2)));
}

/** What the pool tells the page. */
export interface PoolPage {
  /** Whether the chunk is still among the loaded ones. */
  isLoaded(e: Entry): boolean;
  /** A picture arrived (placed, or dropped and its place freed): a frame should follow. */
  answered(): void;
  /** The workers cannot draw: the page draws from now on. */
  failed(reason: string): void;
  /** The pool was busy for this long, from its first job to its last answer (milliseconds). */
  busy(millis: number): void;
  now(): number;
  /** Runs fn after ms milliseconds, unless the function returned is called first. */
  later(fn: () => void, ms: number): () => void;
}

/** Closes a picture's bitmap, if it has one (pictures drawn on the page have none). */
export function closeSprite(sprite: Sprite | null): void {
  const image = sprite?.canvas as { close?: () => void } | undefined;
  if (image && typeof image.close === "function") image.close();
}

/** Takes a chunk's picture away, closing its bitmap. */
export function dropSprite(e: Entry): void {
  closeSprite(e.sprite);
  e.sprite = null;
  e.spriteS = 0;
  e.spriteStyle = -1;
}

interface Job {
  worker: number;
  done: (answer: PictureAnswer) => void;
}

interface Asked {
  id: number;
  s: number;
  style: number;
}

export class PicturePool {
  /** Set once the workers failed; the pool asks nothing more. */
  failedReason: string | null = null;
  /** The running workers: none while stopped for idleness. */
  private workers: PictureWorker[] = [];
  private load: number[] = [];
  private readonly size: number;
  private stopIdle: (() => void) | null = null;
  /** Set by close() (and so by a failure): nothing is asked any more. */
  private closed = false;
  private readonly jobs = new Map<number, Job>();
  /** The chunks' outstanding pictures. */
  private readonly asked = new Map<Entry, Asked>();
  /** Chunks showing a picture from the pool. */
  private readonly holders = new Set<Entry>();
  private nextId = 1;
  private busySince = 0;

  /**
   * Starts the workers that start() makes (it throws when it cannot: so does
   * the constructor). They are stopped when idle and made again when needed.
   */
  constructor(
    private readonly start: () => PictureWorker[],
    private readonly page: PoolPage,
  ) {
    this.run();
    this.size = this.workers.length;
    this.idleFromNow();
  }

  /** The workers the pool runs when busy. */
  get workerCount(): number {
    return this.size;
  }

  /** Whether the workers are running (they stop when idle). */
  get running(): boolean {
    return this.workers.length > 0;
  }

  /** Pictures asked and not answered yet. */
  get pending(): number {
    return this.jobs.size;
  }

  /**
   * Asks for the chunk's picture at opts in style epoch style, unless it is
   * already on its way. False when every worker is full: the frame asks
   * again once pictures arrive.
   */
  request(e: Entry, opts: RenderOptions, style: number): boolean {
    const was = this.asked.get(e);
    if (was && was.s === opts.s && was.style === style) return true;
    const id = this.post(e.data, opts, (answer) => this.place(e, answer));
    if (id === 0) return false;
    this.asked.set(e, { id, s: opts.s, style });
    return true;
  }

  /** The chunk's outstanding picture is no longer wanted. */
  forget(e: Entry): void {
    this.asked.delete(e);
  }

  /** Draws one picture in a worker (the comparison with the page's drawing). */
  render(data: Uint8Array, opts: RenderOptions): Promise<Sprite> {
    return new Promise((resolve, reject) => {
      const id = this.post(data, opts, (answer) =>
        "bitmap" in answer ? resolve({ canvas: answer.bitmap, top: answer.top }) : reject(new Error(answer.error)),
        true,
      );
      if (id === 0) reject(new Error(this.failedReason ?? (this.closed ? "the picture workers were stopped" : "no picture worker is free")));
    });
  }

  /** Stops the workers for good; what was asked is dropped (pictures placed stay), renders fail. */
  close(): void {
    this.closed = true;
    this.stop();
    const jobs = [...this.jobs];
    this.jobs.clear();
    this.asked.clear();
    for (const [id, job] of jobs) job.done({ id, error: "the picture workers were stopped" });
  }

  private run(): void {
    const workers = this.start();
    this.workers = workers;
    this.load = workers.map(() => 0);
    workers.forEach((w) => {
      w.onmessage = (ev) => this.answered(ev.data);
      w.onerror = (ev) => this.fail("a picture worker failed: " + (ev.message || "no message"));
    });
  }

  private stop(): void {
    this.cancelIdle();
    for (const w of this.workers) w.terminate();
    this.workers = [];
    this.load = [];
  }

  /** Stops the workers once they have had nothing to do for IDLE_MS. */
  private idleFromNow(): void {
    this.cancelIdle();
    this.stopIdle = this.page.later(() => {
      this.stopIdle = null;
      if (this.jobs.size === 0) this.stop();
    }, IDLE_MS);
  }

  private cancelIdle(): void {
    this.stopIdle?.();
    this.stopIdle = null;
  }

  /** Posts a job to the least busy worker; its id, or 0 when none can take it. */
  private post(data: Uint8Array, opts: RenderOptions, done: Job["done"], always = false): number {
    if (this.closed || this.size === 0) return 0;
    if (this.workers.length === 0) {
      try {
        this.run();
      } catch (err) {
        this.fail("the picture workers could not start again: " + String(err));
        return 0;
      }
    }
    this.cancelIdle();
    let worker = 0;
    for (let i = 1; i < this.load.length; i++) if (this.load[i] < this.load[worker]) worker = i;
    if (!always && this.load[worker] >= JOBS_PER_WORKER) return 0;
    const id = this.nextId++;
    if (this.jobs.size === 0) this.busySince = this.page.now();
    this.jobs.set(id, { worker, done });
    this.load[worker]++;
    // A copy: the chunk's own bytes stay with the page.
    this.workers[worker].postMessage({ id, data: data.slice(), opts: { ...opts } });
    return id;
  }

  private answered(answer: PictureAnswer): void {
    const job = this.jobs.get(answer.id);
    if (!job) {
      if ("bitmap" in answer) answer.bitmap.close();
      return;
    }
    this.jobs.delete(answer.id);
    this.load[job.worker]--;
    if (this.jobs.size === 0) {
      this.page.busy(this.page.now() - this.busySince);
      this.idleFromNow();
    }
    job.done(answer);
    if ("error" in answer) this.fail(answer.error);
    else this.page.answered();
  }

  private place(e: Entry, answer: PictureAnswer): void {
    const asked = this.asked.get(e);
    if (!("bitmap" in answer)) {
      if (asked?.id === answer.id) this.asked.delete(e);
      return;
    }
    if (asked?.id !== answer.id || !this.page.isLoaded(e)) {
      answer.bitmap.close();
      return;
    }
    this.asked.delete(e);
    closeSprite(e.sprite);
    e.sprite = { canvas: answer.bitmap, top: answer.top };
    e.spriteS = asked.s;
    e.spriteStyle = asked.style;
    this.holders.add(e);
  }

  /**
   * Closes the pictures of chunks that are no longer loaded (dropped or
   * replaced by the loader), rather than leaving their bitmaps to the
   * garbage collector.
   */
  sweep(): void {
    for (const e of this.holders) {
      if (e.sprite === null) {
        this.holders.delete(e);
      } else if (!this.page.isLoaded(e)) {
        dropSprite(e);
        this.holders.delete(e);
      }
    }
  }

  private fail(reason: string): void {
    if (this.failedReason !== null) return;
    this.failedReason = reason;
    this.close();
    this.page.failed(reason);
  }
}
