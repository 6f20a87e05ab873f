import { describe, expect, it } from "vitest";
import { biomeHex, blockPaint, colorText, columnPaint, columnTop, hex, shade, type Mode } from "./colors";
import { flatColumn } from "./testutil";

describe("colorText", () => {
  it.each([
    { c: [10, 20, 30], k: undefined, a: undefined, want: "rgba(10,20,30,1)" },
    { c: [100, 101, 102], k: 0.5, a: undefined, want: "rgba(50,50,51,1)" }, // truncated, not rounded
    { c: [200, 250, 10], k: 1.18, a: 0.5, want: "rgba(236,255,11,0.5)" }, // kept at 255
    { c: [47, 111, 214], k: 0.8 * 0.9, a: 1, want: "rgba(33,79,154,1)" },
    { c: [121.6, 0, 255], k: 1, a: 1, want: "rgba(121,0,255,1)" },
  ])("$c × $k, α $a → $want", ({ c, k, a, want }) => {
    expect(colorText(c as [number, number, number], k, a)).toBe(want);
  });
});

describe("palette", () => {
  it.each([
    [1, "#79b34a", "#8a6a45"],
    [5, "#e4d59f", "#d2c18a"],
    [13, "#2f6fd6", "#2a5fb6"],
    [0, "#000000", "#000000"],
    // Kinds without an entry are drawn as Stone.
    [14, "#8e9093", "#77797c"],
    [99, "#8e9093", "#77797c"],
  ])("block %i: top %s, side %s", (kind, top, side) => {
    expect(blockPaint(kind)).toEqual({ top: hex(top), side: hex(side) });
  });

  it.each([
    [0, "2c5aa0"],
    [10, "ffffff"],
    [6, "1f7a2a"],
    [11, "000000"],
  ])("biome %i as hex is %s", (biome, want) => expect(biomeHex(biome)).toBe(want));
});

describe("columnPaint", () => {
  it.each<{ mode: Mode; col: ReturnType<typeof flatColumn>; top: number[]; side: number[] }>([
    { mode: "blocks", col: flatColumn(50, { block: 4 }), top: [244, 247, 251], side: [201, 208, 217] },
    { mode: "biomes", col: flatColumn(50, { biome: 1 }), top: [232, 217, 160], side: [232 * 0.8, 217 * 0.8, 160 * 0.8] },
    { mode: "biomes", col: flatColumn(50, { biome: 42 }), top: [255, 0, 255], side: [204, 0, 204] },
    { mode: "height", col: flatColumn(64), top: [142.5, 142.5, 142.5], side: [114, 114, 114] },
    { mode: "height", col: flatColumn(0), top: [30, 30, 30], side: [24, 24, 24] },
  ])("$mode of block $col.block biome $col.biome height $col.h", ({ mode, col, top, side }) => {
    const p = columnPaint(col, mode);
    expect(p.top).toEqual(top);
    p.side.forEach((v, i) => expect(v).toBeCloseTo(side[i], 9));
  });
});

describe("columnTop", () => {
  const tree = { f1from: 51, f1to: 55, f1block: 9, f2to: 56, f2block: 10 };
  it.each<[string, ReturnType<typeof flatColumn>, Mode, number]>([
    ["land", flatColumn(50), "blocks", 50],
    ["under water, raised to the sea", flatColumn(30), "blocks", 40],
    ["under water in height mode", flatColumn(30), "height", 30],
    ["tree: trunk and foliage", flatColumn(50, tree), "biomes", 56],
    ["tree in height mode", flatColumn(50, tree), "height", 50],
    ["cactus, feature 1 only", flatColumn(50, { f1from: 51, f1to: 53, f1block: 12 }), "blocks", 53],
    ["feature levels ignored without a kind", flatColumn(50, { f1to: 90, f2to: 99 }), "blocks", 50],
  ])("%s", (_, col, mode, want) => expect(columnTop(col, mode, 40)).toBe(want));
});

describe("shade", () => {
  it.each([
    [0, 0.82],
    [64, 0.97],
    [128, 1.12],
  ])("height %i → %f", (h, want) => expect(shade(h)).toBeCloseTo(want, 12));
});
