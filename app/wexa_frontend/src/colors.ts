// Colours of the map: the block palette, the biome colours, the three
// colouring modes and the text form that the canvas takes.

import { Block, type Column } from "./chunk";

export type RGB = readonly [number, number, number];
export type Mode = "blocks" | "biomes" | "height";

/** "#rrggbb" → its three components. */
export function hex(text: string): RGB {
  const v = parseInt(text.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

/**
 * A colour scaled by k with opacity a, as "rgba(r,g,b,a)": each product is
 * truncated to an integer and kept at most 255.
 */
export function colorText(c: RGB, k = 1, a = 1): string {
  const part = (v: number) => Math.min(255, Math.trunc(v * k));
  return "rgba(" + part(c[0]) + "," + part(c[1]) + "," + part(c[2]) + "," + a + ")";
}

/** A colour's components each multiplied by k (not rounded). */
export function scale(c: RGB, k: number): RGB {
  return [c[0] * k, c[1] * k, c[2] * k];
}

export interface Paint {
  top: RGB;
  side: RGB;
}

const palette: Readonly<Record<number, Paint>> = {
  [Block.None]: { top: hex("#000000"), side: hex("#000000") },
  [Block.Grass]: { top: hex("#79b34a"), side: hex("#8a6a45") },
  [Block.DryGrass]: { top: hex("#b8ae55"), side: hex("#8f7449") },
  [Block.JungleGrass]: { top: hex("#3f9a32"), side: hex("#7a5c3a") },
  [Block.Snow]: { top: hex("#f4f7fb"), side: hex("#c9d0d9") },
  [Block.Sand]: { top: hex("#e4d59f"), side: hex("#d2c18a") },
  [Block.Gravel]: { top: hex("#9b9690"), side: hex("#85807a") },
  [Block.Stone]: { top: hex("#8e9093"), side: hex("#77797c") },
  [Block.Dirt]: { top: hex("#8a6a45"), side: hex("#7a5c3a") },
  [Block.Wood]: { top: hex("#9c7a4c"), side: hex("#6b4e2b") },
  [Block.Leaves]: { top: hex("#3d8b2e"), side: hex("#2f7424") },
  [Block.Fir]: { top: hex("#2f5e3c"), side: hex("#244b2f") },
  [Block.Cactus]: { top: hex("#5a9a38"), side: hex("#467d2a") },
  [Block.Water]: { top: hex("#2f6fd6"), side: hex("#2a5fb6") },
};

/** The palette entry of a block kind; kinds without one are drawn as Stone. */
export function blockPaint(kind: number): Paint {
  return palette[kind] ?? palette[Block.Stone];
}

const biomeColors: readonly RGB[] = [
  hex("#2c5aa0"), // Ocean
  hex("#e8d9a0"), // Beach
  hex("#8fc860"), // Plains
  hex("#3e8a35"), // Forest
  hex("#f0c060"), // Desert
  hex("#bfae4f"), // Savanna
  hex("#1f7a2a"), // Jungle
  hex("#3f7466"), // Taiga
  hex("#dfe8f0"), // Tundra
  hex("#8d8f92"), // Mountains
  hex("#ffffff"), // Peaks
];

/** The colour of a biome, or undefined for a biome without one. */
export function biomeColor(biome: number): RGB | undefined {
  return biomeColors[biome];
}

/** The biome colour as six lower-case hexadecimal digits; "000000" without one. */
export function biomeHex(biome: number): string {
  const c = biomeColor(biome) ?? [0, 0, 0];
  return c.map((v) => v.toString(16).padStart(2, "0")).join("");
}

const missingBiome = hex("#ff00ff");

/** Top and side colours of a column in a mode. */
export function columnPaint(col: Column, mode: Mode): Paint {
  switch (mode) {
    case "biomes": {
      const top = biomeColor(col.biome) ?? missingBiome;
      return { top, side: scale(top, 0.8) };
    }
    case "height": {
      const g = 30 + (col.h / 128) * 225;
      const top: RGB = [g, g, g];
      return { top, side: scale(top, 0.8) };
    }
    default:
      return blockPaint(col.block);
  }
}

/**
 * The highest level of a column as drawn in a mode: its ground height, raised
 * to the sea surface and to the tops of its features except in "height" mode.
 */
export function columnTop(col: Column, mode: Mode, sea: number): number {
  let top = col.h;
  if (mode === "height") return top;
  if (top < sea) top = sea;
  if (col.f1block && col.f1to > top) top = col.f1to;
  if (col.f2block && col.f2to > top) top = col.f2to;
  return top;
}

/** Light factor of a column: higher ground is brighter. */
export function shade(h: number): number {
  return 0.82 + (0.3 * h) / 128;
}
