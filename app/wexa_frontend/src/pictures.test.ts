import { describe, expect, it, vi } from "vitest";
import { drawJob } from "./picture_worker";
import { MAX_WORKERS, PicturePool, poolSize } from "./pictures";
import { renderChunk } from "./render";
import { FakeWorker, fakeOffscreen, flatColumn, makeChunk, type FakeBitmap } from "./testutil";

const data = makeChunk((x, z) => flatColumn(30 + x + z));
const opts = { s: 3, mode: "blocks" as const, sea: 40, borders: true };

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
    const pool = new PicturePool([w], { isLoaded: () => true, answered: vi.fn(), failed: vi.fn(), busy, now: () => clock });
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

  it("fail what they were asked when stopped, and close a bitmap whose job they no longer know", async () => {
    const w = new FakeWorker();
    const pool = new PicturePool([w], { isLoaded: () => true, answered: vi.fn(), failed: vi.fn(), busy: vi.fn(), now: () => 0 });
    const stopped = pool.render(data, opts);
    pool.close();
    expect(w.terminated).toBe(true);
    await expect(stopped).rejects.toThrow("stopped");
    const [bitmap] = w.answerAll();
    expect(bitmap.closed).toBe(true);
  });
});
