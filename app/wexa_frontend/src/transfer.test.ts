import { describe, expect, it } from "vitest";
import { initialParams } from "./state";
import {
  BATCH_RECORD,
  batchRecords,
  batchURL,
  bornAt,
  chunkURL,
  decodeBase64,
  encodeBase64,
  floorURL,
  missingChunks,
  schemeBase,
} from "./transfer";

describe("URLs", () => {
  it.each([
    ["win32", "http://chunk.localhost"],
    ["linux", "chunk://localhost"],
    ["darwin", "chunk://localhost"],
    [undefined, "chunk://localhost"],
  ])("platform %s → %s", (platform, want) => expect(schemeBase(platform)).toBe(want));

  const p = { ...initialParams(), seed: "a b&c" };
  const q = "?p=" + encodeURIComponent(JSON.stringify(p));

  it("addresses one chunk", () => {
    expect(chunkURL("chunk://localhost", -3, 4, p)).toBe("chunk://localhost/-3/4" + q);
  });
  it("addresses a batch", () => {
    expect(batchURL("http://chunk.localhost", 0, -1, 6, p)).toBe("http://chunk.localhost/batch/0/-1/6" + q);
  });
  it.each([
    ["chunk://localhost", "chunk://localhost/floor/296064"],
    ["http://chunk.localhost", "http://chunk.localhost/floor/296064"],
  ])("addresses the floor under %s without parameters", (base, want) => expect(floorURL(base, 296064)).toBe(want));
  it("encodes the parameters as JSON under the host's keys", () => {
    const url = new URL(chunkURL("http://chunk.localhost", 0, 0, p));
    expect(JSON.parse(url.searchParams.get("p") ?? "")).toEqual({
      seed: "a b&c",
      scale: 96,
      octaves: 5,
      persistence: 0.5,
      lacunarity: 2,
      amplitude: 40,
      redistribution: 1.4,
      seaLevel: 40,
      ridges: 0.8,
      trees: true,
    });
  });
});

describe("missingChunks", () => {
  const none = () => false;

  it("starts with the four chunks around the corner point, in row order", () => {
    expect(missingChunks(5, -2, 1, none)).toEqual([
      [4, -3],
      [5, -3],
      [4, -2],
      [5, -2],
    ]);
  });

  it.each([1, 2, 6, 20])("orders a square of radius %i by distance, ties in row order", (r) => {
    const list = missingChunks(0, 0, r, none);
    expect(list).toHaveLength(4 * r * r);
    const d = ([x, z]: [number, number]) => (2 * x + 1) ** 2 + (2 * z + 1) ** 2;
    for (let i = 1; i < list.length; i++) {
      const [a, b] = [list[i - 1], list[i]];
      expect(d(a)).toBeLessThanOrEqual(d(b));
      if (d(a) === d(b)) expect(a[1] < b[1] || (a[1] === b[1] && a[0] < b[0])).toBe(true);
    }
  });

  it("leaves out the chunks already held", () => {
    const held = new Set(["-1,-1", "0,0", "1,-2"]);
    const list = missingChunks(0, 0, 2, (k) => held.has(k));
    expect(list).toHaveLength(13);
    expect(list.slice(0, 2)).toEqual([
      [0, -1],
      [-1, 0],
    ]);
    expect(list.map(([x, z]) => x + "," + z)).not.toContain("1,-2");
  });

  it.each([0, -3])("is empty for radius %i", (r) => expect(missingChunks(0, 0, r, none)).toEqual([]));
});

describe("batchRecords", () => {
  function body(records: [number, number, number][], extra = 0): ArrayBuffer {
    const buf = new ArrayBuffer(records.length * BATCH_RECORD + extra);
    const view = new DataView(buf);
    records.forEach(([x, z, fill], i) => {
      view.setInt32(i * BATCH_RECORD, x, true);
      view.setInt32(i * BATCH_RECORD + 4, z, true);
      new Uint8Array(buf, i * BATCH_RECORD + 8, 2048).fill(fill);
    });
    return buf;
  }

  it("reads signed little-endian coordinates and the chunk bytes", () => {
    const buf = body([
      [-1, -1, 7],
      [2147483647, -2147483648, 9],
      [300, 5, 1],
    ]);
    expect(new Uint8Array(buf, 0, 8)).toEqual(new Uint8Array([255, 255, 255, 255, 255, 255, 255, 255]));
    const got = batchRecords(buf);
    expect(got.map((r) => [r.x, r.z])).toEqual([
      [-1, -1],
      [2147483647, -2147483648],
      [300, 5],
    ]);
    expect(got.map((r) => [r.data.length, r.data[0], r.data[2047]])).toEqual([
      [2048, 7, 7],
      [2048, 9, 9],
      [2048, 1, 1],
    ]);
  });

  it("gives views into the body, not copies", () => {
    const buf = body([
      [0, 0, 1],
      [1, 0, 2],
    ]);
    const got = batchRecords(buf);
    expect(got[1].data.buffer).toBe(buf);
    expect(got[1].data.byteOffset).toBe(BATCH_RECORD + 8);
    new Uint8Array(buf)[BATCH_RECORD + 8] = 99;
    expect(got[1].data[0]).toBe(99);
  });

  it.each([
    [0, 0],
    [2055, 0],
    [2056, 1],
    [2056 * 2 + 100, 2],
  ])("a body of %i bytes holds %i records", (size, n) => {
    expect(batchRecords(new ArrayBuffer(size))).toHaveLength(n);
  });
});

describe("Base64", () => {
  it.each([
    ["", []],
    ["AA==", [0]],
    ["/w==", [255]],
    ["AAEC", [0, 1, 2]],
    ["+/8=", [251, 255]],
  ])("%j ↔ %j", (text, bytes) => {
    expect(decodeBase64(text)).toEqual(new Uint8Array(bytes));
    expect(encodeBase64(new Uint8Array(bytes))).toBe(text);
  });

  it.each([32767, 32768, 32769, 100000])("round-trips %i bytes across the conversion slices", (n) => {
    const bytes = new Uint8Array(n).map((_, i) => (i * 131 + (i >> 8)) & 255);
    const text = encodeBase64(bytes);
    expect(text.replace(/=+$/, "")).not.toContain("="); // padding only at the very end
    expect(text.length).toBe(4 * Math.ceil(n / 3));
    expect(decodeBase64(text)).toEqual(bytes);
  });

  it("refuses text that is not Base64", () => {
    expect(() => decodeBase64("not base64!")).toThrow();
  });
});

describe("bornAt", () => {
  it.each([
    { now: 1000, wave: null, x: 9, z: 9, want: 1000 },
    { now: 1000, wave: { start: 1000, cx: 0, cz: 0 }, x: 0, z: 0, want: 1000 },
    { now: 1000, wave: { start: 1000, cx: 0, cz: 0 }, x: 3, z: 4, want: 1175 }, // 35 × 5
    { now: 1000, wave: { start: 900, cx: 2, cz: -1 }, x: -1, z: 3, want: 1075 },
    { now: 2000, wave: { start: 900, cx: 2, cz: -1 }, x: -1, z: 3, want: 2000 }, // never before now
  ])("a chunk at ($x, $z) received at $now", ({ now, wave, x, z, want }) => {
    expect(bornAt(now, wave, x, z)).toBe(want);
  });
});
