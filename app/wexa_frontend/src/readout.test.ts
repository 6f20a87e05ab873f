import { describe, expect, it } from "vitest";
import { readoutHtml, readoutLines } from "./readout";
import { flatColumn } from "./testutil";

describe("readoutLines", () => {
  it("describes a column on land with a tree", () => {
    const col = flatColumn(52, { block: 1, biome: 3, f1from: 53, f1to: 57, f1block: 9, f2to: 58, f2block: 10 });
    expect(readoutLines(-17, 33, col, 40)).toEqual([
      "<b>-17, 33</b> <span>chunk -2, 2</span>",
      '<i class="swatch" style="background:#3e8a35"></i>Forêt',
      "Bloc <b>Herbe</b>",
      "Altitude <b>52</b> <span>+12 sur la mer</span>",
      "Végétation <b>Bois + Feuilles</b>",
    ]);
  });

  it.each([
    [36, 40, "Altitude <b>36</b> <span>4 sous l’eau</span>"],
    [40, 40, "Altitude <b>40</b> <span>+0 sur la mer</span>"],
    [41, 40, "Altitude <b>41</b> <span>+1 sur la mer</span>"],
  ])("height %i with the sea at %i", (h, sea, line) => {
    expect(readoutLines(0, 0, flatColumn(h), sea)[3]).toBe(line);
  });

  it("names each feature kind once", () => {
    const col = flatColumn(50, { f1from: 51, f1to: 52, f1block: 10, f2to: 53, f2block: 10 });
    expect(readoutLines(0, 0, col, 40)[4]).toBe("Végétation <b>Feuilles</b>");
  });

  it("leaves out the vegetation line without features", () => {
    expect(readoutLines(0, 0, flatColumn(50), 40)).toHaveLength(4);
  });

  it("shows unknown values", () => {
    const lines = readoutLines(0, 0, flatColumn(50, { block: 0, biome: 77 }), 40);
    expect(lines[1]).toBe('<i class="swatch" style="background:#000000"></i>?');
    expect(lines[2]).toBe("Bloc <b>?</b>");
  });

  it("puts each line in its own block element", () => {
    expect(readoutHtml(1, 2, flatColumn(50), 40)).toMatch(/^(<div>.*?<\/div>){4}$/);
  });
});
