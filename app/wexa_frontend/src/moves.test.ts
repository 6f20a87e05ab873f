import { describe, expect, it } from "vitest";
import { columnScreen } from "./geometry";
import { coordsHtml, keyStep, pan, parseGoto, randomSeed, wheelZoom } from "./moves";

describe("parseGoto", () => {
  it.each<[string, [number, number] | null]>([
    ["12,-40", [12, -40]],
    ["12 -40", [12, -40]],
    ["12, -40", [12, -40]],
    ["  12 ,, \t-40  ", [12, -40]],
    ["0, 0", [0, 0]],
    ["1.5,-2.25", [1.5, -2.25]],
    ["3, 4, 5", [3, 4]],
    ["12", null],
    ["12,", null],
    ["", null],
    ["douze, quarante", null],
    ["12, quarante", null],
    ["12abc, 4", null],
    ["Infinity, 4", null],
  ])("%j → %j", (text, want) => expect(parseGoto(text)).toEqual(want));
});

describe("randomSeed", () => {
  it.each([
    [0, "-1073741824"],
    [0.5, "0"],
    [0.999999999999, "1073741823"],
    [0.25, "-536870912"],
  ])("random %f → %s", (r, want) => expect(randomSeed(r)).toBe(want));
});

describe("pan", () => {
  it.each([
    [10, 0, 4],
    [0, 10, 4],
    [-7, 13, 3],
    [5, -9, 12],
  ])("dragging by (%i, %i) at zoom %i moves the world with the pointer", (dx, dy, s) => {
    const camera = { x: 8, z: 8 };
    const moved = pan(camera, dx, dy, s);
    // Any world point (here at sea level) moves on screen by exactly the drag.
    const [x0, y0] = columnScreen(20, -3, 40, camera, 800, 600, s, 40);
    const [x1, y1] = columnScreen(20, -3, 40, moved, 800, 600, s, 40);
    expect(x1 - x0).toBeCloseTo(dx, 9);
    expect(y1 - y0).toBeCloseTo(dy, 9);
  });
});

describe("wheelZoom", () => {
  it.each([
    [4, -100, 5],
    [4, 100, 3],
    [12, -1, 12],
    [1, 53, 1],
    [11, -3, 12],
    [2, 3, 1],
    [6, 0, 6],
  ])("zoom %i, deltaY %i → %i", (s, dy, want) => expect(wheelZoom(s, dy)).toBe(want));
});

describe("keyStep", () => {
  // step = 40·dt (×3 with shift); the camera moves by (0.7·u, 0.7·v).
  const k = 0.7 * 40 * 0.02;
  it.each<[string[], number, [number, number]]>([
    [[], 0.02, [0, 0]],
    [["z"], 0.02, [-k, -k]],
    [["w"], 0.02, [-k, -k]],
    [["arrowup"], 0.02, [-k, -k]],
    [["s"], 0.02, [k, k]],
    [["arrowdown"], 0.02, [k, k]],
    [["q"], 0.02, [-k, k]],
    [["a"], 0.02, [-k, k]],
    [["arrowleft"], 0.02, [-k, k]],
    [["d"], 0.02, [k, -k]],
    [["arrowright"], 0.02, [k, -k]],
    [["arrowright", "shift"], 0.02, [3 * k, -3 * k]],
    [["z", "d"], 0.02, [0, -2 * k]],
    [["z", "s"], 0.02, [0, 0]],
    [["z", "w"], 0.02, [-k, -k]], // the same direction counts once
    [["z"], 0.5, [-0.7 * 40 * 0.05, -0.7 * 40 * 0.05]], // a long frame counts as 50 ms
  ])("keys %j for %f s", (keys, dt, [u, v]) => {
    const [gu, gv] = keyStep(new Set(keys), dt);
    expect(gu).toBeCloseTo(u, 12);
    expect(gv).toBeCloseTo(v, 12);
  });
});

describe("coordsHtml", () => {
  it.each([
    [{ x: 8, z: 8 }, "x <b>8</b> · z <b>8</b> · chunk <b>0, 0</b>"],
    [{ x: -0.4, z: 31.6 }, "x <b>0</b> · z <b>32</b> · chunk <b>-1, 1</b>"],
    [{ x: 12, z: -40 }, "x <b>12</b> · z <b>-40</b> · chunk <b>0, -3</b>"],
  ])("%j", (camera, want) => expect(coordsHtml(camera)).toBe(want));
});
