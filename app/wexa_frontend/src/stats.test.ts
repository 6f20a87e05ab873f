import { describe, expect, it } from "vitest";
import { initialStats, type Stats } from "./state";
import { benchLine, benchReport, floorLine, median, ratioLine, statsHtml, statsItems } from "./stats";

const stats = (more: Partial<Stats>): Stats => ({ ...initialStats(), ...more });

describe("statsItems", () => {
  it("shows a channel load", () => {
    const s = stats({
      chunks: 256,
      generated: 200,
      hostMillis: 123.456,
      wallMillis: 456.7,
      bytes: 700 * 1024 + 600,
      decodeMillis: 3.25,
      renderMillis: 87.5,
      workers: 8,
      seed: "-12345",
    });
    expect(statsItems(s, 300, "channel")).toEqual([
      "seed <b>-12345</b>",
      "chunks <b>300</b> (200 générés / 256 reçus)",
      "génération C++ <b>123.5 ms</b> sur 8 cœurs",
      "transfert <b>701 Ko</b> · décodage base64 <b>3.3 ms</b>",
      "aller-retour <b>457 ms</b>",
      "rendu iso <b>88 ms</b>",
    ]);
  });

  it.each([
    ["batch", "C++ : non mesuré (une requête)"],
    ["protocol", "C++ : non mesuré (8 requêtes en parallèle)"],
  ] as const)("shows an unmeasured %s load", (transport, host) => {
    const s = stats({ chunks: 144, generated: NaN, hostMillis: NaN, bytes: 144 * 2056, workers: 1, seed: "7" });
    const items = statsItems(s, 144, transport);
    expect(items[1]).toBe("chunks <b>144</b> (? générés / 144 reçus)");
    expect(items[2]).toBe(host);
    expect(items[3]).toBe("transfert <b>289 Ko</b>");
  });

  it("shows the initial statistics", () => {
    expect(statsItems(initialStats(), 0, "channel")).toEqual([
      "seed <b></b>",
      "chunks <b>0</b> (0 générés / 0 reçus)",
      "génération C++ <b>0.0 ms</b> sur 0 cœurs",
      "transfert <b>0 Ko</b> · décodage base64 <b>0.0 ms</b>",
      "aller-retour <b>0 ms</b>",
      "rendu iso <b>0 ms</b>",
    ]);
  });

  it("separates the items with empty spans", () => {
    const html = statsHtml(initialStats(), 0, "batch");
    expect(html.split("<span></span>")).toHaveLength(6);
    expect(html.startsWith("seed <b></b><span></span>chunks")).toBe(true);
  });
});

describe("median", () => {
  it.each([
    [[5], 5],
    [[3, 1, 2], 2],
    [[10, 40, 20, 30], 30], // index floor(4/2) = 2 of the sorted copy
    [[15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1], 8],
    [[100, 9, 80], 80], // numeric order, not text order
    [[], NaN],
  ])("median(%j) = %f", (values, want) => expect(median(values)).toBe(want));

  it("leaves its argument alone", () => {
    const values = [3, 1, 2];
    median(values);
    expect(values).toEqual([3, 1, 2]);
  });
});

describe("benchmark report", () => {
  it.each([
    ["channel", "Channel (JSON) : froid <b>20.0 ms</b>, chaud <b>5.3 ms</b>, 395 Ko"],
    ["protocol", "chunk:// par chunk : froid <b>20.0 ms</b>, chaud <b>5.3 ms</b>, 395 Ko"],
    ["batch", "chunk:// en un lot : froid <b>20.0 ms</b>, chaud <b>5.3 ms</b>, 395 Ko"],
  ] as const)("writes the %s line", (transport, want) => {
    const warm = [9, 8, 7, 6, 5.25, 5.3, 5.3, 5.3, 5.3, 5.3, 5.3, 5.3, 5.3, 4, 3];
    expect(benchLine(transport, [30, 10, 20], warm, 395 * 1024 + 100)).toBe(want);
  });

  it("joins the lines under its heading", () => {
    expect(benchReport(["a", "b", "c"])).toBe("144 chunks, médianes (3 à froid, 15 à chaud) :<br>a<br>b<br>c");
  });
});

describe("the floor's lines", () => {
  it("writes the floor's warm median and bytes", () => {
    expect(floorLine([3, 0.5, 0.75, 2, 0.25], 144 * 2056)).toBe("plancher du moteur : chaud <b>0.8 ms</b>, 289 Ko");
  });

  it.each([
    // The ratio of the medians, not the median of the ratios: 21 / 10.
    [[30, 21, 2], [10, 100, 1], "lot / plancher : <b>2.1 ×</b>"],
    [[5], [20], "lot / plancher : <b>0.3 ×</b>"],
    [[90, 100, 110], [0.5, 0.5, 0.5], "lot / plancher : <b>200.0 ×</b>"],
    [[5], [0], "lot / plancher : <b>non mesurable</b>"],
    [[5], [], "lot / plancher : <b>non mesurable</b>"],
    [[], [5], "lot / plancher : <b>non mesurable</b>"],
  ])("batch %j over floor %j", (batch, floor, want) => expect(ratioLine(batch, floor)).toBe(want));
});
