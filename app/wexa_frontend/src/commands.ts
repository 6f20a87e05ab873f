// The menu bar's commands for the viewer, as the native side sends them:
// "save", "benchmark" and "preset:<name>". Anything else is ignored.

import { presets, type Preset } from "./state";

export type ViewerCommand = { kind: "save" } | { kind: "benchmark" } | { kind: "preset"; preset: Preset };

const PRESET_PREFIX = "preset:";

/** The command a menu event names, or null for a text that names none. */
export function parseCommand(text: unknown): ViewerCommand | null {
  if (typeof text !== "string") return null;
  if (text === "save") return { kind: "save" };
  if (text === "benchmark") return { kind: "benchmark" };
  if (text.startsWith(PRESET_PREFIX)) {
    const name = text.slice(PRESET_PREFIX.length);
    const preset = presets.find((p) => p.name === name);
    return preset ? { kind: "preset", preset } : null;
  }
  return null;
}
