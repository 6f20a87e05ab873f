import { describe, expect, it } from "vitest";
import { biomeLabel, blockLabel, readColumn, readColumns } from "./chunk";

describe("readColumn", () => {
  const data = new Uint8Array(2048);
  // Column (3, 5) starts at (5·16 + 3)·8 = 664.
  data.set([70, 5, 4, 71, 73, 12, 0, 0], 664);
  data.set([9, 9, 9, 9, 9, 9, 9, 9], 656); // column (2, 5), a neighbour

  it("reads the eight fields at (z·16 + x)·8", () => {
    expect(readColumn(data, 3, 5)).toEqual({ h: 70, block: 5, biome: 4, f1from: 71, f1to: 73, f1block: 12, f2to: 0, f2block: 0 });
  });
  it("returns 256 columns in storage order", () => {
    const all = readColumns(data);
    expect(all).toHaveLength(256);
    expect(all[5 * 16 + 3].h).toBe(70);
    expect(all[5 * 16 + 2].h).toBe(9);
  });
});

describe("labels", () => {
  it.each([
    [1, "Herbe"],
    [2, "Herbe sèche"],
    [3, "Herbe de jungle"],
    [7, "Pierre"],
    [8, "Terre"],
    [11, "Sapin"],
    [13, "Eau"],
    [0, "?"],
    [14, "?"],
    [255, "?"],
  ])("block %i is %s", (kind, label) => expect(blockLabel(kind)).toBe(label));

  it.each([
    [0, "Océan"],
    [3, "Forêt"],
    [4, "Désert"],
    [7, "Taïga"],
    [10, "Sommets"],
    [11, "?"],
    [200, "?"],
  ])("biome %i is %s", (biome, label) => expect(biomeLabel(biome)).toBe(label));
});
