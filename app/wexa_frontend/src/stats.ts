// Texts of the statistics bar and of the benchmark report.

import type { Stats, Transport } from "./state";

/** How the statistics bar names the native side. */
export const NATIVE_NAME = "C++";

/** The six items of the statistics bar, as HTML. */
export function statsItems(stats: Stats, loadedCount: number, transport: Transport): string[] {
  const generated = Number.isNaN(stats.generated) ? "?" : String(stats.generated);
  const host = Number.isNaN(stats.hostMillis)
    ? NATIVE_NAME + " : non mesuré (" + (transport === "batch" ? "une requête" : "8 requêtes en parallèle") + ")"
    : "génération " + NATIVE_NAME + " <b>" + stats.hostMillis.toFixed(1) + " ms</b> sur " + stats.workers + " cœurs";
  let transfer = "transfert <b>" + Math.round(stats.bytes / 1024) + " Ko</b>";
  if (transport === "channel") transfer += " · décodage base64 <b>" + stats.decodeMillis.toFixed(1) + " ms</b>";
  return [
    "seed <b>" + stats.seed + "</b>",
    "chunks <b>" + loadedCount + "</b> (" + generated + " générés / " + stats.chunks + " reçus)",
    host,
    transfer,
    "aller-retour <b>" + stats.wallMillis.toFixed(0) + " ms</b>",
    "rendu iso <b>" + stats.renderMillis.toFixed(0) + " ms</b>",
  ];
}

/** The statistics bar's HTML: the items separated by empty span elements. */
export function statsHtml(stats: Stats, loadedCount: number, transport: Transport): string {
  return statsItems(stats, loadedCount, transport).join("<span></span>");
}

/** The element at index floor(n / 2) of an ascending sorted copy; NaN when empty. */
export function median(values: readonly number[]): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export const benchLabels: Readonly<Record<Transport, string>> = {
  channel: "Channel (JSON)",
  protocol: "chunk:// par chunk",
  batch: "chunk:// en un lot",
};

/** One transport's line of the benchmark report. */
export function benchLine(transport: Transport, cold: readonly number[], warm: readonly number[], bytes: number): string {
  return (
    benchLabels[transport] +
    " : froid <b>" +
    median(cold).toFixed(1) +
    " ms</b>, chaud <b>" +
    median(warm).toFixed(1) +
    " ms</b>, " +
    (bytes / 1024).toFixed(0) +
    " Ko"
  );
}

/** The benchmark hint: a heading and one line per transport. */
export function benchReport(lines: readonly string[]): string {
  return "144 chunks, médianes (3 à froid, 15 à chaud) :<br>" + lines.join("<br>");
}

/** The floor's line: the warm median of fetching the batch's bytes from memory. */
export function floorLine(warm: readonly number[], bytes: number): string {
  return "plancher du moteur : chaud <b>" + median(warm).toFixed(1) + " ms</b>, " + (bytes / 1024).toFixed(0) + " Ko";
}

/** How many times the floor the batch costs: the ratio of their warm medians. */
export function ratioLine(batchWarm: readonly number[], floorWarm: readonly number[]): string {
  const batch = median(batchWarm);
  const floor = median(floorWarm);
  if (!(floor > 0) || !Number.isFinite(batch)) return "lot / plancher : <b>non mesurable</b>";
  return "lot / plancher : <b>" + (batch / floor).toFixed(1) + " ×</b>";
}
