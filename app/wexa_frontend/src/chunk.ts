// The chunk byte format: 16 × 16 columns of 8 bytes, row by row along z with
// x fastest, and the French labels of block kinds and biomes.

export const CHUNK_SIZE = 16;
export const COLUMN_BYTES = 8;
export const CHUNK_BYTES = CHUNK_SIZE * CHUNK_SIZE * COLUMN_BYTES; // 2048

/** One column of a chunk. */
export interface Column {
  /** Ground height; the ground fills layers 1 … h. */
  h: number;
  /** Surface block kind. */
  block: number;
  biome: number;
  /** Lowest layer of feature 1. */
  f1from: number;
  /** Highest layer of feature 1. */
  f1to: number;
  /** Block kind of feature 1; 0 when there is none. */
  f1block: number;
  /** Highest layer of feature 2, which fills f1to + 1 … f2to. */
  f2to: number;
  /** Block kind of feature 2; 0 when there is none. */
  f2block: number;
}

/** Block kinds that the viewer draws by name. */
export const Block = {
  None: 0,
  Grass: 1,
  DryGrass: 2,
  JungleGrass: 3,
  Snow: 4,
  Sand: 5,
  Gravel: 6,
  Stone: 7,
  Dirt: 8,
  Wood: 9,
  Leaves: 10,
  Fir: 11,
  Cactus: 12,
  Water: 13,
} as const;

/** The column at local (x, z), both 0 … 15. */
export function readColumn(data: Uint8Array, x: number, z: number): Column {
  const o = (z * CHUNK_SIZE + x) * COLUMN_BYTES;
  return {
    h: data[o],
    block: data[o + 1],
    biome: data[o + 2],
    f1from: data[o + 3],
    f1to: data[o + 4],
    f1block: data[o + 5],
    f2to: data[o + 6],
    f2block: data[o + 7],
  };
}

/** All 256 columns, in storage order. */
export function readColumns(data: Uint8Array): Column[] {
  const out: Column[] = [];
  for (let z = 0; z < CHUNK_SIZE; z++) {
    for (let x = 0; x < CHUNK_SIZE; x++) out.push(readColumn(data, x, z));
  }
  return out;
}

const blockLabels: readonly string[] = [
  "?",
  "Herbe",
  "Herbe sèche",
  "Herbe de jungle",
  "Neige",
  "Sable",
  "Gravier",
  "Pierre",
  "Terre",
  "Bois",
  "Feuilles",
  "Sapin",
  "Cactus",
  "Eau",
];

const biomeLabels: readonly string[] = [
  "Océan",
  "Plage",
  "Plaines",
  "Forêt",
  "Désert",
  "Savane",
  "Jungle",
  "Taïga",
  "Toundra",
  "Montagnes",
  "Sommets",
];

/** The label of a block kind; "?" for a kind without one (0 included). */
export function blockLabel(kind: number): string {
  return (kind >= 1 && blockLabels[kind]) || "?";
}

/** The label of a biome; "?" for an unknown value. */
export function biomeLabel(biome: number): string {
  return biomeLabels[biome] ?? "?";
}
