// Tests of the page-side runtime. Most run against the real bridge script
// (wexa/internal/bridge/bridge.js), evaluated in a separate context with a
// fake WebView2 message port, so that what the runtime sends and receives is
// what a page in a Wexa window sees.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { afterEach, describe, expect, test, vi } from "vitest";

import { Channel, RUNTIME_NOT_FOUND, bridge, call, event, isAvailable, isCallError } from "./index";

const BRIDGE_JS = readFileSync(fileURLToPath(new URL("../internal/bridge/bridge.js", import.meta.url)), "utf8");
const SECRET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

interface Page {
  posted: Array<Record<string, unknown>>;
  receive(msg: unknown): void;
  token(): string;
}

// Runs the bridge in a fresh context and makes its `wexa` this test's global.
function openPage(): Page {
  const posted: Array<Record<string, unknown>> = [];
  const sandbox: Record<string, unknown> = {
    setTimeout,
    addEventListener() {},
    chrome: {
      webview: {
        postMessage(text: string) {
          if (!text.startsWith(SECRET)) throw new Error("message without the secret: " + text);
          posted.push(JSON.parse(text.slice(SECRET.length)) as Record<string, unknown>);
        },
      },
    },
  };
  const ctx = vm.createContext(sandbox);
  const config = JSON.stringify({ platform: "linux", windowId: 1, version: "0.2.3", secret: SECRET });
  vm.runInContext("(function(__WEXA_CONFIG__){\n" + BRIDGE_JS + "})(" + config + ");", ctx);
  const api = vm.runInContext("globalThis.wexa", ctx) as unknown;
  const internal = vm.runInContext("globalThis.__wexa", ctx) as { receive(msg: unknown): void };
  vi.stubGlobal("wexa", api);
  return {
    posted,
    receive: (msg) => internal.receive(JSON.parse(JSON.stringify(msg))),
    token() {
      const first = posted.find((m) => typeof m.k === "string");
      if (!first) throw new Error("no message with a token was posted");
      return first.k as string;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("outside a Wexa window", () => {
  const missing: Array<[string, unknown]> = [
    ["no bridge object", undefined],
    ["null", null],
    ["a number", 42],
    ["an object without call", { channel() {} }],
    ["call that is not a function", { call: "World.Generate" }],
  ];

  test.each(missing)("call rejects and never throws: %s", async (_label, value) => {
    vi.stubGlobal("wexa", value);
    expect(bridge()).toBeUndefined();
    expect(isAvailable()).toBe(false);
    let promise: Promise<unknown> | undefined;
    expect(() => {
      promise = call("World.Generate", 1, 2);
    }).not.toThrow();
    await expect(promise).rejects.toThrow(RUNTIME_NOT_FOUND);
    await expect(promise).rejects.toBeInstanceOf(Error);
  });

  test("the error text is the framework's", () => {
    expect(RUNTIME_NOT_FOUND).toBe("wexa: runtime not found; is this page running inside a Wexa window?");
  });

  test("subscribing to an event or making a channel fails with the same text", () => {
    vi.stubGlobal("wexa", undefined);
    expect(() => event<number>("tick").on(() => {})).toThrow(RUNTIME_NOT_FOUND);
    expect(() => event<number>("tick").once(() => {})).toThrow(RUNTIME_NOT_FOUND);
    expect(() => new Channel<number>()).toThrow(RUNTIME_NOT_FOUND);
  });

  test("a bridge whose call throws still gives a rejected promise", async () => {
    vi.stubGlobal("wexa", {
      call() {
        throw "port gone";
      },
    });
    let promise: Promise<unknown> | undefined;
    expect(() => {
      promise = call("A.B");
    }).not.toThrow();
    await expect(promise).rejects.toThrow("port gone");
  });
});

describe("calls through the bridge", () => {
  test("a call posts the full method name and the arguments, and resolves with the reply's value", async () => {
    const page = openPage();
    const result = call<{ ok: number }>("World.Generate", { seed: "x" }, 3, [1, 2]);
    await settle();
    const msg = page.posted.find((m) => m.t === "call");
    expect(msg).toMatchObject({ t: "call", id: 1, m: "World.Generate", a: [{ seed: "x" }, 3, [1, 2]] });
    page.receive({ t: "reply", id: 1, k: page.token(), ok: true, v: { ok: 7 } });
    await expect(result).resolves.toEqual({ ok: 7 });
  });

  test("a failed call rejects with a CallError naming the method", async () => {
    const page = openPage();
    const result = call("World.ResolveSeed", "");
    await settle();
    page.receive({ t: "reply", id: 1, k: page.token(), ok: false, e: "invalid argument 1: bad seed" });
    const err = await result.then(
      () => {
        throw new Error("the call should have failed");
      },
      (e: unknown) => e,
    );
    expect(isCallError(err)).toBe(true);
    if (!isCallError(err)) return;
    expect(err.name).toBe("CallError");
    expect(err.method).toBe("World.ResolveSeed");
    expect(err.message).toBe("invalid argument 1: bad seed");
  });

  test("a reply without an error text rejects with unknown error", async () => {
    const page = openPage();
    const result = call("Files.SavePNG");
    await settle();
    page.receive({ t: "reply", id: 1, k: page.token(), ok: false });
    await expect(result).rejects.toThrow("unknown error");
  });
});

describe("isCallError", () => {
  const named = (name: string) => Object.assign(new Error("x"), { name });
  const cases: Array<[string, unknown, boolean]> = [
    ["an Error named CallError", named("CallError"), true],
    ["an Error of another name", named("TypeError"), false],
    ["a plain Error", new Error("x"), false],
    ["a plain object named CallError", { name: "CallError", message: "x", method: "A.B" }, false],
    ["a string", "CallError", false],
    ["null", null, false],
    ["undefined", undefined, false],
    ["an Error from another realm", vm.runInNewContext('Object.assign(new Error("x"), { name: "CallError" })'), true],
  ];
  test.each(cases)("%s", (_label, value, expected) => {
    expect(isCallError(value)).toBe(expected);
  });
});

describe("events", () => {
  test("on delivers payloads until removed; once delivers one", () => {
    const page = openPage();
    const tick = event<{ n: number }>("user:created");
    expect(tick.name).toBe("user:created");
    const seen: number[] = [];
    const seenOnce: number[] = [];
    const off = tick.on((p) => seen.push(p.n));
    tick.once((p) => seenOnce.push(p.n));
    page.receive({ t: "event", n: "user:created", p: { n: 1 } });
    page.receive({ t: "event", n: "other", p: { n: 99 } });
    page.receive({ t: "event", n: "user:created", p: { n: 2 } });
    off();
    page.receive({ t: "event", n: "user:created", p: { n: 3 } });
    expect(seen).toEqual([1, 2]);
    expect(seenOnce).toEqual([1]);
  });

  test("a listener that is not a function is a TypeError", () => {
    openPage();
    const e = event<number>("x");
    expect(() => e.on(42 as unknown as (p: number) => void)).toThrow(TypeError);
    expect(() => e.once(null as unknown as (p: number) => void)).toThrow(TypeError);
  });
});

describe("channels", () => {
  test("a channel passed to a call goes as its id and receives the values sent to it", async () => {
    const page = openPage();
    const got: number[] = [];
    const ch = new Channel<number>((v) => got.push(v));
    let closed = 0;
    ch.onclose = () => closed++;
    const result = call<string>("World.Stream", "p", ch);
    await settle();
    const msg = page.posted.find((m) => m.t === "call");
    expect(msg?.a).toEqual(["p", 1]);
    const k = page.token();
    page.receive([
      { t: "chan", c: 1, k, p: 10 },
      { t: "chan", c: 1, k, a: 1, p: 20 },
      { t: "chan", c: 1, k, end: true },
      { t: "reply", id: 1, k, ok: true, v: "done" },
    ]);
    await expect(result).resolves.toBe("done");
    expect(got).toEqual([10, 20]);
    expect(ch.closed).toBe(true);
    expect(closed).toBe(1);
    expect(page.posted).toContainEqual({ t: "chan-ack", c: 1, k, n: 2 });
  });

  test("a channel can be read by async iteration, and closing it tells the host", async () => {
    const page = openPage();
    const ch = new Channel<string>();
    void call("World.Stream", ch);
    await settle();
    const k = page.token();
    page.receive([
      { t: "chan", c: 1, k, p: "a" },
      { t: "chan", c: 1, k, p: "b" },
    ]);
    const seen: string[] = [];
    for await (const v of ch) {
      seen.push(v);
      if (seen.length === 2) break;
    }
    expect(seen).toEqual(["a", "b"]);
    expect(ch.closed).toBe(true);
    expect(page.posted).toContainEqual({ t: "chan-close", c: 1, k });
  });

  test("a channel passed to a second call rejects that call", async () => {
    openPage();
    const ch = new Channel<number>();
    void call("World.Stream", ch);
    await expect(call("World.Stream", ch)).rejects.toThrow(
      "wexa: a channel can be passed to one call, before it is closed",
    );
  });

  test("the constructor checks its use", () => {
    openPage();
    expect(() => (Channel as unknown as (c?: unknown) => unknown)()).toThrow(TypeError);
    expect(() => new Channel<number>(5 as unknown as (v: number) => void)).toThrow(TypeError);
  });
});
