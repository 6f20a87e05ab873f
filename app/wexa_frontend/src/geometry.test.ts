import { describe, expect, it } from "vitest";
import {
  autoRadius,
  chunkOf,
  chunkScreen,
  columnScreen,
  ease,
  eastFace,
  frameOrder,
  pickColumn,
  pictureGeometry,
  placement,
  project,
  readoutPosition,
  southFace,
  topFace,
  type Camera,
} from "./geometry";

describe("pictureGeometry", () => {
  it.each([
    [1, { width: 32, height: 145, top: 128, vert: 1 }],
    [4, { width: 128, height: 580, top: 512, vert: 4 }],
    [12, { width: 384, height: 1740, top: 1536, vert: 12 }],
  ])("zoom %i", (s, want) => expect(pictureGeometry(s)).toEqual(want));
});

describe("chunkOf", () => {
  it.each([
    [0, 0],
    [15.9, 0],
    [16, 1],
    [-0.1, -1],
    [-16, -1],
    [-16.5, -2],
  ])("%f lies in chunk %i", (v, want) => expect(chunkOf(v)).toBe(want));
});

describe("autoRadius", () => {
  // e = (w/2/s + h/s)/2; radius = ceil((e + amplitude)/16) + 1, kept within 2 … 20.
  it.each([
    { w: 1110, h: 880, s: 4, amp: 40, want: 15 }, // e = 179.375 → ceil(13.71) + 1
    { w: 1110, h: 880, s: 3, amp: 40, want: 19 }, // e ≈ 239.17 → ceil(17.45) + 1
    { w: 1110, h: 880, s: 2, amp: 40, want: 20 }, // e = 358.75 → 26, kept at 20
    { w: 200, h: 100, s: 12, amp: 8, want: 3 }, // e ≈ 8.33 → ceil(1.02) + 1
    { w: 64, h: 32, s: 1, amp: 0, want: 3 }, // e = 32 → exactly 2, + 1
    { w: 40, h: 20, s: 12, amp: 8, want: 2 }, // e ≈ 1.67 → ceil(0.6) + 1
    { w: 0, h: 0, s: 12, amp: 0, want: 2 }, // never below 2
    { w: 1920, h: 1080, s: 1, amp: 80, want: 20 }, // never above 20
  ])("$w × $h at zoom $s, amplitude $amp → $want", ({ w, h, s, amp, want }) => {
    expect(autoRadius(w, h, s, amp)).toBe(want);
  });
});

describe("faces", () => {
  it("projects local points: x to the right and down, z to the left and down, levels up", () => {
    const s = 4;
    const top = 100;
    expect(project(0, 0, 0, s, top)).toEqual([64, 100]);
    expect(project(1, 0, 0, s, top)).toEqual([68, 102]);
    expect(project(0, 1, 0, s, top)).toEqual([60, 102]);
    expect(project(0, 0, 3, s, top)).toEqual([64, 88]);
    expect(project(15, 15, 0, s, top)).toEqual([64, 160]);
  });

  it("makes a top diamond", () => {
    expect(topFace(10, 20, 4)).toEqual([
      [10, 20],
      [14, 22],
      [10, 24],
      [6, 22],
    ]);
  });

  it.each([
    [1, 24 + 4],
    [3, 24 + 12],
  ])("makes side faces %i layers high", (n, bottom) => {
    expect(eastFace(10, 20, 4, n)).toEqual([
      [10, 24],
      [14, 22],
      [14, 22 + n * 4],
      [10, bottom],
    ]);
    expect(southFace(10, 20, 4, n)).toEqual([
      [6, 22],
      [10, 24],
      [10, bottom],
      [6, 22 + n * 4],
    ]);
  });

  it.each([0, -2])("makes no side face %i layers high", (n) => {
    expect(eastFace(10, 20, 4, n)).toBeNull();
    expect(southFace(10, 20, 4, n)).toBeNull();
  });
});

describe("screen placement", () => {
  const camera: Camera = { x: 8, z: 8 };

  it("puts the camera point at sea level in the canvas centre", () => {
    expect(columnScreen(8, 8, 40, camera, 800, 600, 4, 40)).toEqual([400, 300]);
    expect(columnScreen(-3.5, 12.25, 40, { x: -3.5, z: 12.25 }, 640, 480, 7, 40)).toEqual([320, 240]);
  });

  it.each([
    [0, 0, 40],
    [3, 7, 55],
    [15, 15, 1],
  ])("draws local column (%i, %i) at level %i where the world formula puts it", (lx, lz, level) => {
    // A picture's point plus the picture's placement equals the world-to-screen formula.
    const [s, w, h, sea, top] = [4, 800, 600, 40, 300];
    for (const [cx, cz] of [
      [0, 0],
      [-2, 3],
    ]) {
      const { sx, y0 } = chunkScreen(cx, cz, camera, w, h, s, sea);
      const [px, py] = project(lx, lz, level, s, top);
      const want = columnScreen(cx * 16 + lx, cz * 16 + lz, level, camera, w, h, s, sea);
      expect([sx + px, y0 - top + py]).toEqual(want);
    }
  });

  it.each([
    // sx, y0 at zoom 4 on a 800 × 600 canvas: the picture spans sx … sx + 128 and y0 − 512 … y0 + 68.
    [0, 300, "visible"],
    [-127, 300, "visible"],
    [-128, 300, "margin"], // right edge on the canvas edge: outside
    [-255, 300, "margin"],
    [-256, 300, "far"],
    [799, 300, "visible"],
    [800, 300, "margin"],
    [927, 300, "margin"],
    [928, 300, "far"],
    [0, -68, "margin"],
    [0, -67, "visible"],
    [0, -196, "far"],
    [0, 1111, "visible"],
    [0, 1112, "margin"],
    [0, 1239, "margin"],
    [0, 1240, "far"],
  ] as const)("a picture at (%i, %i) is %s", (sx, y0, want) => {
    expect(placement(sx, y0, 4, 800, 600)).toBe(want);
  });
});

describe("frameOrder", () => {
  it("keeps the square reaching one chunk further towards +x and +z, back to front", () => {
    const chunks = [];
    for (let z = -4; z <= 4; z++) for (let x = 4; x >= -4; x--) chunks.push({ x, z });
    const got = frameOrder(chunks, 0, 0, 2);
    // x and z from cx − radius + 1 = −1 to cx + radius = 2.
    const want = [];
    for (let z = -1; z <= 2; z++) for (let x = -1; x <= 2; x++) want.push({ x, z });
    expect(got).toEqual(want);
  });
});

describe("ease", () => {
  it.each([
    [0, 0],
    [1, 1],
  ])("ease(%f) = %f", (t, want) => expect(ease(t)).toBeCloseTo(want, 12));

  it("overshoots before settling", () => {
    const max = Math.max(...Array.from({ length: 100 }, (_, i) => ease(i / 100)));
    expect(max).toBeGreaterThan(1);
    expect(max).toBeLessThan(1.1);
  });
});

describe("pickColumn", () => {
  const [w, h, s, sea] = [800, 600, 4, 40];
  const camera: Camera = { x: 8.3, z: -2.6 };
  const flat = (wx: number, wz: number) => ({ column: { wx, wz }, top: 50 });

  it.each([
    [0, 0],
    [8, -3],
    [12, 4],
    [-7, 9],
  ])("finds column (%i, %i) from the centre of its top face", (wx, wz) => {
    const [x, y] = columnScreen(wx, wz, 50, camera, w, h, s, sea);
    expect(pickColumn(x, y + s / 2, w, h, s, camera, sea, flat)).toEqual({ wx, wz, column: { wx, wz }, top: 50 });
  });

  it("finds a high column in front of the lower ones behind it", () => {
    const tower = (wx: number, wz: number) => ({ column: { wx, wz }, top: wx === 5 && wz === 5 ? 90 : 50 });
    // The middle of the tower's east face hides column (0, 0) at level 50.
    const [x, y] = columnScreen(5, 5, 70, camera, w, h, s, sea);
    expect(pickColumn(x + s / 2, y + s, w, h, s, camera, sea, tower)?.column).toEqual({ wx: 5, wz: 5 });
    const [x0, y0] = columnScreen(0, 0, 50, camera, w, h, s, sea);
    expect(pickColumn(x0, y0 + s / 2, w, h, s, camera, sea, tower)?.column).toEqual({ wx: 5, wz: 5 });
  });

  it("finds nothing where no chunk can be picked", () => {
    expect(pickColumn(400, 300, w, h, s, camera, sea, () => null)).toBeNull();
  });

  it("looks through columns that cannot be picked to the ones behind them", () => {
    const [x, y] = columnScreen(3, 3, 50, camera, w, h, s, sea);
    const got = pickColumn(x, y + s / 2, w, h, s, camera, sea, (wx, wz) => (wx === 3 && wz === 3 ? null : flat(wx, wz)));
    // Below level 50 the same screen point meets the columns further back: (2, 2) at level 49.5 or so.
    expect(got?.column).toEqual({ wx: 2, wz: 2 });
  });
});

describe("readoutPosition", () => {
  it.each([
    { px: 100, py: 100, want: { left: 118, top: 118 } },
    { px: 700, py: 100, want: { left: 538, top: 118 } }, // 718 + 150 > 800: left of the pointer
    { px: 632, py: 100, want: { left: 650, top: 118 } }, // 650 + 150 = 800 still fits
    { px: 100, py: 550, want: { left: 118, top: 458 } }, // 568 + 80 > 600: above the pointer
    { px: 790, py: 590, want: { left: 628, top: 498 } },
  ])("pointer at ($px, $py)", ({ px, py, want }) => {
    expect(readoutPosition(px, py, 150, 80, 800, 600)).toEqual(want);
  });
});
