import { describe, expect, it } from "vitest";
import type { Column } from "./chunk";
import { colorText, hex } from "./colors";
import { eastFace, project, southFace, topFace, type Point } from "./geometry";
import { BORDER_COLOR, pictureName, renderChunk, type Ctx2D, type RenderOptions } from "./render";
import { flatColumn, makeChunk } from "./testutil";

interface Shape {
  kind: "fill" | "line";
  points: Point[];
  color: string;
  stroked: boolean;
  width: number;
}

/** A context that records the shapes drawn into it. */
class Recorder implements Ctx2D {
  fillStyle: string | CanvasGradient | CanvasPattern = "";
  strokeStyle: string | CanvasGradient | CanvasPattern = "";
  lineWidth = 1;
  shapes: Shape[] = [];
  private path: Point[] = [];
  private last: Shape | null = null;
  beginPath(): void {
    this.path = [];
    this.last = null;
  }
  moveTo(x: number, y: number): void {
    this.path.push([x, y]);
  }
  lineTo(x: number, y: number): void {
    this.path.push([x, y]);
  }
  closePath(): void {}
  fill(): void {
    this.last = { kind: "fill", points: this.path, color: String(this.fillStyle), stroked: false, width: 0 };
    this.shapes.push(this.last);
  }
  stroke(): void {
    if (this.last) {
      expect(String(this.strokeStyle)).toBe(this.last.color);
      this.last.stroked = true;
      this.last.width = this.lineWidth;
      return;
    }
    this.shapes.push({ kind: "line", points: this.path, color: String(this.strokeStyle), stroked: true, width: this.lineWidth });
  }
}

function render(col: (x: number, z: number) => Column, opts: Partial<RenderOptions> = {}) {
  const o: RenderOptions = { s: 4, mode: "blocks", sea: 40, borders: false, ...opts };
  const ctx = new Recorder();
  let size: [number, number] = [0, 0];
  const { top } = renderChunk(makeChunk(col), o, (w, h) => {
    size = [w, h];
    return { canvas: null, ctx };
  });
  const has = (points: Point[] | null, color: string) =>
    points !== null && ctx.shapes.some((sh) => sh.color === color && JSON.stringify(sh.points) === JSON.stringify(points));
  const at = (x: number, z: number, level: number) => project(x, z, level, o.s, top);
  return { ctx, shapes: ctx.shapes, top, size, has, at, o };
}

const grass = { top: hex("#79b34a"), side: hex("#8a6a45") };
const shadeOf = (h: number) => 0.82 + (0.3 * h) / 128;

/** The lowest row a shape reaches (strokes by half their width). */
function lowestRow(shapes: Shape[]): number {
  let y = 0;
  for (const sh of shapes) for (const [, py] of sh.points) y = Math.max(y, py + (sh.stroked ? Math.max(sh.width, 1) / 2 : 0));
  return y;
}

/** Heights from 2 to 119 with pits and cliffs, the same on every run. */
const rugged = (x: number, z: number) => flatColumn(2 + ((x * 37 + z * 101 + x * z * 13) % 118));

describe("picture size", () => {
  it.each([
    // top = (highest top, with the sea and trees)·s + s; the height reaches
    // the lowest shape: the front corner's cut, 12 layers under the sea
    // (level 28 with the sea at 40), plus one row.
    ["flat land at zoom 4", () => flatColumn(50), { s: 4 }, [128, 60 + 204 - 28 * 4 + 4 + 1], 204],
    ["under the sea", () => flatColumn(10), { s: 4 }, [128, 60 + 164 - 9 * 4 + 4 + 1], 164],
    ["under the sea in height mode", () => flatColumn(10), { s: 4, mode: "height" as const }, [128, 60 + 44 - 9 * 4 + 4 + 1], 44],
    ["a tree", (x: number, z: number) => (x === 3 && z === 9 ? flatColumn(50, { f1from: 51, f1to: 55, f1block: 9, f2to: 56, f2block: 10 }) : flatColumn(50)), { s: 2 }, [64, 30 + 114 - 28 * 2 + 2 + 1], 114],
    ["zoom 1", () => flatColumn(120), { s: 1 }, [32, 15 + 121 - 28 + 1 + 1], 121],
    // The cut lies under level 0: the picture keeps its whole room.
    ["a sea at level 5", () => flatColumn(8), { s: 4, sea: 5 }, [128, 36 + 64 + 4], 36],
  ])("%s", (_, col, opts, size, top) => {
    const r = render(col, opts);
    expect(r.size).toEqual(size);
    expect(r.top).toBe(top);
  });

  it.each([
    ["flat land", () => flatColumn(50), {}],
    ["rugged land at zoom 3 (half steps)", rugged, { s: 3 }],
    ["rugged land with borders at zoom 12", rugged, { s: 12, borders: true }],
    ["rugged land in height mode", rugged, { mode: "height" as const }],
    ["rugged land under a high sea, by biome", rugged, { s: 1, sea: 100, mode: "biomes" as const }],
    ["a pit inside the chunk", (x: number, z: number) => flatColumn(x === 7 && z === 8 ? 3 : 60), { s: 5 }],
    // Leaves hanging from a tree on a cliff top down the cliff's face.
    ["leaves down a cliff", (x: number, z: number) => flatColumn(x === 15 && z === 15 ? 30 : 90, x === 15 && z === 15 ? { f1from: 85, f1to: 91, f1block: 10 } : {}), { s: 2 }],
    // Bytes no generator makes: features reaching far below the ground.
    ["a second feature without a first", (x: number, z: number) => flatColumn(50, x === 9 && z === 12 ? { f2to: 60, f2block: 10 } : {}), {}],
    ["a feature from below the cut", (x: number, z: number) => flatColumn(50, x === 2 && z === 3 ? { f1from: 1, f1to: 52, f1block: 9 } : {}), {}],
  ])("holds every shape of %s down to its lowest, with one row to spare", (_, col, opts) => {
    const r = render(col, opts);
    const lowest = lowestRow(r.shapes);
    expect(lowest).toBeLessThanOrEqual(r.size[1] - 1);
    expect(lowest).toBeGreaterThan(r.size[1] - 2);
  });
});

describe("columns", () => {
  it("draws every column back to front with a shaded top", () => {
    const r = render(() => flatColumn(50));
    const tops = r.shapes.filter((sh) => sh.color === colorText(grass.top, shadeOf(50)));
    expect(tops).toHaveLength(256);
    const corners = tops.map((sh) => sh.points[0]);
    const want: Point[] = [];
    for (let z = 0; z < 16; z++) for (let x = 0; x < 16; x++) want.push(r.at(x, z, 50));
    expect(corners).toEqual(want);
  });

  it("shows inner columns only as high as the step to their neighbours", () => {
    // Column (4, 4) stands 3 above its east neighbour and 5 above its south one.
    const heights = (x: number, z: number) => (x === 4 && z === 4 ? 55 : x === 5 && z === 4 ? 52 : x === 4 && z === 5 ? 50 : 60);
    const r = render((x, z) => flatColumn(heights(x, z)));
    const [sx, sy] = r.at(4, 4, 55);
    expect(r.has(eastFace(sx, sy, 4, 3), colorText(grass.side, 0.8 * shadeOf(55)))).toBe(true);
    expect(r.has(southFace(sx, sy, 4, 5), colorText(grass.side, 0.64 * shadeOf(55)))).toBe(true);
    // Column (5, 4) has higher ground to its east: no face that way.
    expect(r.shapes.some((sh) => sh.color === colorText(grass.side, 0.8 * shadeOf(52)))).toBe(false);
    // Flat ground inside the chunk has no side faces at all.
    const flat = render(() => flatColumn(60));
    expect(flat.shapes.some((sh) => sh.color === colorText(grass.side, 0.8 * shadeOf(60)))).toBe(false);
  });

  it.each([
    // h, sea → the layers of the cut along the east edge: [level, layers, colour]
    {
      h: 50,
      sea: 40,
      layers: [
        [50, 1, colorText(grass.side, 0.8)],
        [49, 3, colorText(hex("#7a5c3a"), 0.8)],
        [46, 18, colorText(hex("#77797c"), 0.8 * 0.9)],
      ],
    },
    {
      h: 30, // reaches exactly 12 below the sea with one dirt layer
      sea: 40,
      layers: [
        [30, 1, colorText(grass.side, 0.8)],
        [29, 1, colorText(hex("#7a5c3a"), 0.8)],
      ],
    },
    { h: 20, sea: 40, layers: [[20, 1, colorText(grass.side, 0.8)]] }, // deeper ground: the surface layer only
  ])("cuts the ground at the east edge: h $h, sea $sea", ({ h, sea, layers }) => {
    const r = render(() => flatColumn(h), { sea });
    const colors = new Set(layers.map((l) => l[2]));
    for (let z = 0; z < 16; z++) {
      // On flat ground only column (15, z) of its screen column has east faces.
      const [x0] = r.at(15, z, 0);
      const got = r.shapes.filter((sh) => sh.points[0][0] === x0 && colors.has(sh.color)).map((sh) => [sh.points, sh.color]);
      const want = layers.map(([level, n, color]) => {
        const [sx, sy] = r.at(15, z, level as number);
        return [eastFace(sx, sy, 4, n as number), color];
      });
      expect(got).toEqual(want);
    }
  });

  it("cuts the south edge in the column's own side colour outside block mode", () => {
    const r = render(() => flatColumn(50, { biome: 3 }), { mode: "biomes" });
    const side = hex("#3e8a35").map((v) => v * 0.8) as unknown as [number, number, number];
    const [sx, sy] = r.at(7, 15, 50);
    expect(r.has(southFace(sx, sy, 4, 1), colorText(side, 0.64))).toBe(true);
    const [dx, dy] = r.at(7, 15, 49);
    expect(r.has(southFace(dx, dy, 4, 3), colorText(side, 0.64))).toBe(true);
    const [kx, ky] = r.at(7, 15, 46);
    expect(r.has(southFace(kx, ky, 4, 18), colorText(side, 0.64 * 0.9))).toBe(true);
  });
});

describe("water", () => {
  const water = { top: hex("#2f6fd6"), side: hex("#2a5fb6") };

  it.each([
    { h: 36, depth: 0.25 },
    { h: 10, depth: 1 },
  ])("covers ground $h layers deep under the sea", ({ h, depth }) => {
    const r = render(() => flatColumn(h, { biome: 0, block: 5 }));
    const [wx, wy] = r.at(2, 3, 40);
    const surface = r.shapes.find((sh) => JSON.stringify(sh.points) === JSON.stringify(topFace(wx, wy, 4)));
    expect(surface).toMatchObject({ color: colorText(water.top, 1.18 - 0.5 * depth), stroked: true, width: 1 });
    // Edges: from the sea down to the ground or 12 layers, whichever is higher.
    const n = 40 - Math.max(h, 28);
    const [ex, ey] = r.at(15, 3, 40);
    expect(r.has(eastFace(ex, ey, 4, n), colorText(water.side, 0.8 - 0.2 * depth))).toBe(true);
    const [qx, qy] = r.at(3, 15, 40);
    expect(r.has(southFace(qx, qy, 4, n), colorText(water.side, 0.65 - 0.2 * depth))).toBe(true);
    // Water sides only along the two edges.
    expect(r.shapes.filter((sh) => sh.color === colorText(water.side, 0.8 - 0.2 * depth))).toHaveLength(16);
    expect(r.shapes.filter((sh) => sh.color === colorText(water.side, 0.65 - 0.2 * depth))).toHaveLength(16);
  });

  it("takes the biome colour as the surface in biome mode", () => {
    const r = render(() => flatColumn(36, { biome: 0 }), { mode: "biomes" });
    const [wx, wy] = r.at(0, 0, 40);
    expect(r.has(topFace(wx, wy, 4), colorText(hex("#2c5aa0"), 1.18 - 0.125))).toBe(true);
  });

  it("is not drawn in height mode, and columns show their real height", () => {
    const r = render(() => flatColumn(36), { mode: "height" });
    expect(r.shapes.some((sh) => sh.stroked)).toBe(false);
    const g = 30 + (36 / 128) * 225;
    const [sx, sy] = r.at(5, 5, 36);
    expect(r.has(topFace(sx, sy, 4), colorText([g, g, g], shadeOf(36)))).toBe(true);
  });
});

describe("features", () => {
  const tree = flatColumn(50, { f1from: 51, f1to: 55, f1block: 9, f2to: 56, f2block: 10 });
  const at = (x: number, z: number) => (x === 6 && z === 6 ? tree : flatColumn(50));

  it("draws a trunk and its foliage in the block palette", () => {
    for (const mode of ["blocks", "biomes"] as const) {
      const r = render(at, { mode });
      const [tx, ty] = r.at(6, 6, 55);
      expect(r.has(eastFace(tx, ty, 4, 5), colorText(hex("#6b4e2b"), 0.85))).toBe(true);
      expect(r.has(southFace(tx, ty, 4, 5), colorText(hex("#6b4e2b"), 0.7))).toBe(true);
      expect(r.has(topFace(tx, ty, 4), colorText(hex("#9c7a4c")))).toBe(true);
      const [lx, ly] = r.at(6, 6, 56);
      expect(r.has(eastFace(lx, ly, 4, 1), colorText(hex("#2f7424"), 0.85))).toBe(true);
      expect(r.has(topFace(lx, ly, 4), colorText(hex("#3d8b2e")))).toBe(true);
    }
  });

  it("leaves trees out in height mode", () => {
    const r = render(at, { mode: "height" });
    expect(r.shapes).toHaveLength(render(() => flatColumn(50), { mode: "height" }).shapes.length);
  });
});

describe("borders", () => {
  it.each([
    { s: 4, width: 1 },
    { s: 12, width: 3 },
  ])("marks the chunk's x = 0 and z = 0 edges at zoom $s", ({ s, width }) => {
    const r = render((x) => flatColumn(x < 8 ? 30 : 50), { s, borders: true });
    const lines = r.shapes.filter((sh) => sh.kind === "line");
    expect(lines).toHaveLength(32);
    for (const l of lines) expect([l.color, l.width]).toEqual([BORDER_COLOR, width]);
    // Under water the border sits on the sea surface.
    const [x0, y0] = r.at(3, 0, 40);
    expect(lines).toContainEqual(expect.objectContaining({ points: [[x0, y0], [x0 + s, y0 + s / 2]] }));
    const [x1, y1] = r.at(12, 0, 50);
    expect(lines).toContainEqual(expect.objectContaining({ points: [[x1, y1], [x1 + s, y1 + s / 2]] }));
    const [x2, y2] = r.at(0, 9, 40);
    expect(lines).toContainEqual(expect.objectContaining({ points: [[x2, y2], [x2 - s, y2 + s / 2]] }));
  });

  it("draws none when off", () => {
    expect(render(() => flatColumn(50)).shapes.filter((sh) => sh.kind === "line")).toHaveLength(0);
  });
});

describe("pictureName", () => {
  it.each([
    ["wexa", 8, 8, "terravo-wexa-8_8"],
    ["42", -0.4, 12.5, "terravo-42-0_13"],
    ["mon monde", -12.6, -3.5, "terravo-mon monde--13_-3"],
  ])("seed %j at (%f, %f)", (seed, x, z, want) => expect(pictureName(seed, x, z)).toBe(want));
});
