import { describe, expect, it, vi } from "vitest";
import { drawJob } from "./picture_worker";
import { IDLE_MS, MAX_WORKERS, PicturePool, poolSize } from "./pictures";
import { renderChunk } from "./render";
import type { Entry } from "./state";
import { FakeWorker, fakeOffscreen, flatColumn, makeChunk, type FakeBitmap } from "./testutil";

const data = makeChunk((x, z) => flatColumn(30 + x + z));
const opts = { s: 3, mode: "blocks" as const, sea: 40, borders: true };

/** A timer that never fires. */
const later = () => () => {};

describe("picture workers", () => {
  it("draw with the page's renderer: the same size and the same operations", () => {
    const calls = (record: string[]) => ({
      set fillStyle(v: string) {
        record.push("fill " + v);
      },
      set strokeStyle(v: string) {
        record.push("stroke " + v);
      },
      lineWidth: 1,
      beginPath: () => record.push("begin"),
      moveTo: (x: number, y: number) => record.push("move " + x + " " + y),
      lineTo: (x: number, y: number) => record.push("line " + x + " " + y),
      closePath: () => record.push("close"),
      fill: () => record.push("fill"),
      stroke: () => record.push("stroke"),
    });
    const onPage: string[] = [];
    const inWorker: string[] = [];
    const page = renderChunk(data, opts, (w, h) => ({ canvas: { width: w, height: h }, ctx: calls(onPage) }));
    const answer = drawJob({ id: 7, data, opts }, (w, h) => fakeOffscreen(w, h, () => calls(inWorker)));
    expect(answer).toMatchObject({ id: 7, top: page.top, bitmap: { width: page.canvas.width, height: page.canvas.height } });
    expect(inWorker).toEqual(onPage);
    expect(inWorker.length).toBeGreaterThan(1000);
  });

  it.each([
    { cores: undefined, size: 2 },
    { cores: 0, size: 2 },
    { cores: 1, size: 1 },
    { cores: 3, size: 3 },
    { cores: 64, size: MAX_WORKERS },
  ])("number $size for $cores cores", ({ cores, size }) => {
    expect(poolSize(cores)).toBe(size);
  });

  it("render one picture on request and report how long the pool was busy", async () => {
    let clock = 100;
    const busy = vi.fn();
    const w = new FakeWorker();
    const pool = new PicturePool(() => [w], { isLoaded: () => true, answered: vi.fn(), failed: vi.fn(), busy, now: () => clock, later });
    const first = pool.render(data, opts);
    const second = pool.render(data, { ...opts, s: 1 });
    expect(pool.pending).toBe(2);
    // The job carries a copy of the bytes: the page's stay its own.
    expect(w.jobs[0].data).not.toBe(data);
    expect(w.jobs[0].data).toEqual(data);
    clock = 130;
    w.answerAll();
    const [a, b] = await Promise.all([first, second]);
    expect((a.canvas as unknown as FakeBitmap).width).toBe(96);
    expect((b.canvas as unknown as FakeBitmap).width).toBe(32);
    expect(busy).toHaveBeenCalledExactlyOnceWith(30);
    expect(pool.pending).toBe(0);
  });

  it("stop when idle for a while and start again for the next picture", async () => {
    const timers = new Map<number, { fn: () => void; ms: number }>();
    let nextTimer = 1;
    const fire = () => {
      const all = [...timers.values()];
      timers.clear();
      for (const t of all) t.fn();
    };
    const started: FakeWorker[][] = [];
    const start = () => {
      const made = [new FakeWorker(), new FakeWorker()];
      started.push(made);
      return made;
    };
    const pool = new PicturePool(start, {
      isLoaded: () => true,
      answered: vi.fn(),
      failed: vi.fn(),
      busy: vi.fn(),
      now: () => 0,
      later: (fn, ms) => {
        const id = nextTimer++;
        timers.set(id, { fn, ms });
        return () => timers.delete(id);
      },
    });
    expect([started.length, pool.workerCount, pool.running]).toEqual([1, 2, true]);
    expect([...timers.values()].map((t) => t.ms)).toEqual([IDLE_MS]);
    // Busy: no stop; the wait starts again from the last answer.
    const first = pool.render(data, opts);
    expect(timers.size).toBe(0);
    started[0][0].answerAll();
    await first;
    expect(timers.size).toBe(1);
    fire();
    expect(pool.running).toBe(false);
    expect(started[0].every((w) => w.terminated)).toBe(true);
    expect(pool.workerCount).toBe(2);
    // The next picture a frame asks for starts them again.
    const e: Entry = { x: 0, z: 0, data, sprite: null, spriteS: 0, spriteStyle: -1, born: 0 };
    expect(pool.request(e, opts, 0)).toBe(true);
    expect(started).toHaveLength(2);
    expect(started[1][0].jobs).toHaveLength(1);
    started[1][0].answerAll();
    expect(e.sprite?.canvas).toMatchObject({ width: 96, closed: false });
    // A start that fails hands drawing back to the page.
    let canStart = true;
    const failed = vi.fn();
    const failing = new PicturePool(
      () => {
        if (!canStart) throw new Error("no more threads");
        return [new FakeWorker()];
      },
      // Idle at once: stopped as soon as made.
      { isLoaded: () => true, answered: vi.fn(), failed, busy: vi.fn(), now: () => 0, later: (fn) => (fn(), () => {}) },
    );
    expect(failing.running).toBe(false);
    canStart = false;
    await expect(failing.render(data, opts)).rejects.toThrow("no more threads");
    expect(failed).toHaveBeenCalledWith(expect.stringContaining("the picture workers could not start again"));
  });

  it("fail what they were asked when stopped, and close a bitmap whose job they no longer know", async () => {
    const w = new FakeWorker();
    const start = vi.fn(() => [w]);
    const pool = new PicturePool(start, { isLoaded: () => true, answered: vi.fn(), failed: vi.fn(), busy: vi.fn(), now: () => 0, later });
    const stopped = pool.render(data, opts);
    pool.close();
    expect(w.terminated).toBe(true);
    await expect(stopped).rejects.toThrow("stopped");
    const [bitmap] = w.answerAll();
    expect(bitmap.closed).toBe(true);
    // For good: nothing starts the workers again.
    await expect(pool.render(data, opts)).rejects.toThrow("stopped");
    expect(start).toHaveBeenCalledTimes(1);
  });
});
