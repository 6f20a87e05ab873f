// The hover readout: what the column under the pointer is.

import { biomeLabel, blockLabel, type Column } from "./chunk";
import { biomeHex } from "./colors";
import { chunkOf } from "./geometry";

/** The readout's lines as HTML, one per block element. */
export function readoutLines(wx: number, wz: number, col: Column, sea: number): string[] {
  const lines = [
    "<b>" + wx + ", " + wz + "</b> <span>chunk " + chunkOf(wx) + ", " + chunkOf(wz) + "</span>",
    '<i class="swatch" style="background:#' + biomeHex(col.biome) + '"></i>' + biomeLabel(col.biome),
    "Bloc <b>" + blockLabel(col.block) + "</b>",
    "Altitude <b>" +
      col.h +
      "</b> <span>" +
      (col.h >= sea ? "+" + (col.h - sea) + " sur la mer" : sea - col.h + " sous l’eau") +
      "</span>",
  ];
  const kinds = [col.f1block, col.f2block].filter((k) => k !== 0);
  if (kinds.length > 0) {
    const labels = [...new Set(kinds.map(blockLabel))];
    lines.push("Végétation <b>" + labels.join(" + ") + "</b>");
  }
  return lines;
}

/** The readout's HTML. */
export function readoutHtml(wx: number, wz: number, col: Column, sea: number): string {
  return readoutLines(wx, wz, col, sea)
    .map((l) => "<div>" + l + "</div>")
    .join("");
}
