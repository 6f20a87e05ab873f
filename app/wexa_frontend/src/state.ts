// The page's state: generation parameters, view settings, camera, the map of
// loaded chunks, the statistics of the last load and the epochs that make
// pictures and loads stale.

import type { Params } from "./bindings";
import type { Mode } from "./colors";
import type { Camera } from "./geometry";

/** Generation parameters: the host's own record, so that a change of it is a type error here. */
export type ViewerParams = Params;

export type Transport = "channel" | "protocol" | "batch";

export interface View {
  /** Zoom: pixels per block. */
  s: number;
  /** View radius in chunks. */
  radius: number;
  /** The radius follows the canvas size. */
  auto: boolean;
  mode: Mode;
  borders: boolean;
  transport: Transport;
}

/** A chunk's drawn picture and the offset of its sea-level reference. */
export interface Sprite {
  canvas: CanvasImageSource & { width: number; height: number };
  top: number;
}

export interface Entry {
  x: number;
  z: number;
  data: Uint8Array;
  sprite: Sprite | null;
  /** Zoom the picture was drawn at; 0 when none. */
  spriteS: number;
  /** Style epoch the picture was drawn in; −1 when none. */
  spriteStyle: number;
  /** When the chunk may be shown (monotonic milliseconds). */
  born: number;
}

export interface Stats {
  chunks: number;
  /** NaN when not known. */
  generated: number;
  /** NaN when not measured. */
  hostMillis: number;
  wallMillis: number;
  bytes: number;
  decodeMillis: number;
  renderMillis: number;
  workers: number;
  seed: string;
}

export interface Wave {
  start: number;
  cx: number;
  cz: number;
}

export interface State {
  params: ViewerParams;
  view: View;
  camera: Camera;
  loaded: Map<string, Entry>;
  stats: Stats;
  /** Incremented by each regeneration and each benchmark run. */
  paramEpoch: number;
  /** Incremented by each load. */
  loadCounter: number;
  /** Incremented by each restyle; older pictures are stale. */
  styleEpoch: number;
  wave: Wave | null;
}

export function initialParams(): ViewerParams {
  return {
    seed: "wexa",
    scale: 96,
    octaves: 5,
    persistence: 0.5,
    lacunarity: 2,
    amplitude: 40,
    redistribution: 1.4,
    seaLevel: 40,
    ridges: 0.8,
    trees: true,
  };
}

export function initialStats(): Stats {
  return {
    chunks: 0,
    generated: 0,
    hostMillis: 0,
    wallMillis: 0,
    bytes: 0,
    decodeMillis: 0,
    renderMillis: 0,
    workers: 0,
    seed: "",
  };
}

export function initialState(): State {
  return {
    params: initialParams(),
    view: { s: 4, radius: 8, auto: true, mode: "blocks", borders: false, transport: "channel" },
    camera: { x: 8, z: 8 },
    loaded: new Map(),
    stats: initialStats(),
    paramEpoch: 0,
    loadCounter: 0,
    styleEpoch: 0,
    wave: null,
  };
}

/** The key of chunk (x, z) in the map of loaded chunks. */
export function chunkKey(x: number, z: number): string {
  return x + "," + z;
}

export type NumericParam = Exclude<keyof ViewerParams, "seed" | "trees">;

export interface SliderSpec<K extends string> {
  label: string;
  key: K;
  min: number;
  max: number;
  step: number;
}

export const noiseSliders: readonly SliderSpec<NumericParam>[] = [
  { label: "Échelle (blocs par cellule)", key: "scale", min: 16, max: 320, step: 1 },
  { label: "Octaves", key: "octaves", min: 1, max: 8, step: 1 },
  { label: "Persistance", key: "persistence", min: 0.1, max: 0.9, step: 0.05 },
  { label: "Lacunarité", key: "lacunarity", min: 1.5, max: 3.5, step: 0.1 },
];

export const worldSliders: readonly SliderSpec<NumericParam>[] = [
  { label: "Amplitude (blocs)", key: "amplitude", min: 8, max: 80, step: 1 },
  { label: "Redistribution (exposant)", key: "redistribution", min: 0.6, max: 3, step: 0.05 },
  { label: "Montagnes (bruit ridged)", key: "ridges", min: 0, max: 2, step: 0.05 },
  { label: "Niveau de la mer", key: "seaLevel", min: 8, max: 90, step: 1 },
];

export const viewSliders: readonly SliderSpec<"s" | "radius">[] = [
  { label: "Zoom (px par bloc)", key: "s", min: 1, max: 12, step: 1 },
  { label: "Rayon de vue (chunks)", key: "radius", min: 2, max: 20, step: 1 },
];

export type Preset = { name: string } & Record<NumericParam, number>;

export const presets: readonly Preset[] = [
  { name: "Continent", scale: 96, octaves: 5, persistence: 0.5, lacunarity: 2, amplitude: 40, redistribution: 1.4, seaLevel: 40, ridges: 0.8 },
  { name: "Archipel", scale: 60, octaves: 4, persistence: 0.45, lacunarity: 2, amplitude: 30, redistribution: 1.8, seaLevel: 52, ridges: 0.3 },
  { name: "Montagnes", scale: 110, octaves: 6, persistence: 0.5, lacunarity: 2, amplitude: 36, redistribution: 1.3, seaLevel: 34, ridges: 1.6 },
  { name: "Bruit brut", scale: 40, octaves: 1, persistence: 0.5, lacunarity: 2, amplitude: 30, redistribution: 1, seaLevel: 20, ridges: 0 },
];

/** Copies a preset's eight values into the parameters; seed and trees stay. */
export function applyPreset(params: ViewerParams, preset: Preset): void {
  for (const spec of [...noiseSliders, ...worldSliders]) params[spec.key] = preset[spec.key];
}

export const transports: readonly { value: Transport; label: string }[] = [
  { value: "channel", label: "Channel Wexa (JSON, base64)" },
  { value: "protocol", label: "Protocole chunk://, une requête par chunk" },
  { value: "batch", label: "Protocole chunk://, un seul lot" },
];

export const modes: readonly { mode: Mode; label: string }[] = [
  { mode: "blocks", label: "Blocs" },
  { mode: "biomes", label: "Biomes" },
  { mode: "height", label: "Hauteur" },
];

