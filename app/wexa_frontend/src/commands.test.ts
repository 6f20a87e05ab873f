import { describe, expect, it } from "vitest";
import { parseCommand } from "./commands";
import { presets } from "./state";

describe("parseCommand", () => {
  it("names the save and benchmark commands", () => {
    expect(parseCommand("save")).toEqual({ kind: "save" });
    expect(parseCommand("benchmark")).toEqual({ kind: "benchmark" });
  });

  it("finds every preset by its exact name", () => {
    for (const preset of presets) {
      expect(parseCommand("preset:" + preset.name)).toEqual({ kind: "preset", preset });
    }
  });

  it.each([
    ["unknown word", "open"],
    ["unknown preset", "preset:Lune"],
    ["preset in another case", "preset:continent"],
    ["preset without a name", "preset:"],
    ["padded command", " save"],
    ["inherited property as a preset", "preset:constructor"],
    ["not a text", 42],
    ["null", null],
    ["an object", { kind: "save" }],
  ])("ignores %s", (_what, text) => {
    expect(parseCommand(text)).toBeNull();
  });
});
