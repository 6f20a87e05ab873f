import { describe, expect, it, vi } from "vitest";
import { chunkBytes, FakeHost } from "./fakehost";
import { Loader, PageError, type BenchmarkPage, type LoaderPage } from "./loader";
import { chunkKey, initialState, type State, type Transport } from "./state";
import { encodeBase64, missingChunks } from "./transfer";

function setup(transport: Transport = "channel", radius = 2) {
  const state: State = initialState();
  state.view.transport = transport;
  state.view.radius = radius;
  const host = new FakeHost();
  const errors: unknown[] = [];
  const page = {
    requestFrame: vi.fn(),
    showError: vi.fn((e: unknown) => errors.push(e)),
    hideError: vi.fn(),
    showStats: vi.fn(),
  } satisfies LoaderPage;
  const loader = new Loader(state, host, page);
  const keys = () => [...state.loaded.keys()].sort();
  const square = (cx: number, cz: number, r: number) => missingChunks(cx, cz, r, () => false).map(([x, z]) => chunkKey(x, z)).sort();
  return { state, host, page, loader, errors, keys, square };
}

const allTransports: Transport[] = ["channel", "protocol", "batch"];

describe("loadChunks", () => {
  it.each(allTransports)("loads the square around the camera over %s", async (transport) => {
    const t = setup(transport, 2);
    expect(await t.loader.loadChunks()).toBeNull();
    expect(t.keys()).toEqual(t.square(0, 0, 2));
    for (const e of t.state.loaded.values()) {
      expect(e.data).toEqual(chunkBytes(e.x, e.z));
      expect([e.sprite, e.spriteS, e.spriteStyle]).toEqual([null, 0, -1]);
    }
    expect(t.page.hideError).toHaveBeenCalledTimes(1);
    expect(t.page.showStats).toHaveBeenCalledTimes(1);
    expect(t.page.requestFrame).toHaveBeenCalledTimes(16);
    expect(t.errors).toEqual([]);
    expect(t.state.stats.seed).toBe("seed:wexa");
    expect(t.state.stats.wallMillis).toBe(16); // 16 chunks generated at 1 ms each
  });

  it("takes the statistics of a channel load from the host's result", async () => {
    const t = setup("channel", 2);
    await t.loader.loadChunks();
    expect(t.state.stats).toMatchObject({
      chunks: 16,
      generated: 16,
      hostMillis: 16.25,
      workers: 4,
      bytes: 16 * encodeBase64(chunkBytes(0, 0)).length, // Base64 characters, 2732 each
      decodeMillis: 0,
    });
  });

  it("counts generated chunks of the per-chunk transport by X-Cached", async () => {
    const t = setup("protocol", 2);
    t.host.cache.add("wexa/0,0");
    t.host.cache.add("wexa/-1,-1");
    await t.loader.loadChunks();
    expect(t.state.stats).toMatchObject({ chunks: 16, generated: 14, bytes: 16 * 2048, decodeMillis: 0, workers: 8 });
    expect(t.state.stats.hostMillis).toBeNaN();
  });

  it("keeps at most 8 per-chunk requests in flight, nearest first", async () => {
    const t = setup("protocol", 6);
    await t.loader.loadChunks();
    expect(t.host.urls).toHaveLength(144);
    expect(t.host.maxInFlight).toBe(8);
    const order = t.host.urls.map((u) => new URL(u).pathname);
    expect(order.slice(0, 4)).toEqual(["/-1/-1", "/0/-1", "/-1/0", "/0/0"]);
  });

  it("reports a batch load", async () => {
    const t = setup("batch", 3);
    await t.loader.loadChunks();
    expect(t.host.urls).toHaveLength(1);
    expect(new URL(t.host.urls[0]).pathname).toBe("/batch/0/0/3");
    expect(t.state.stats).toMatchObject({ chunks: 36, bytes: 36 * 2056, decodeMillis: 0, workers: 1, seed: "seed:wexa" });
    expect(t.state.stats.generated).toBeNaN();
    expect(t.state.stats.hostMillis).toBeNaN();
    // The chunks are views into the one body.
    const buffers = new Set([...t.state.loaded.values()].map((e) => e.data.buffer));
    expect(buffers.size).toBe(1);
  });

  it("sends the parameters as they were when the load began", async () => {
    const t = setup("protocol", 2);
    const running = t.loader.loadChunks();
    t.state.params.seed = "autre";
    await running;
    const seeds = new Set(t.host.urls.map((u) => JSON.parse(new URL(u).searchParams.get("p") ?? "").seed));
    expect([...seeds]).toEqual(["wexa"]);
  });
});

describe("moving to the next chunk", () => {
  it.each([
    ["channel", 4],
    ["protocol", 4],
  ] as const)("loads only the missing chunks over %s", async (transport, fresh) => {
    const t = setup(transport, 2);
    await t.loader.loadChunks();
    const before = new Map(t.state.loaded);
    t.state.camera.x += 16;
    await t.loader.loadChunks();
    expect(t.keys()).toEqual([...new Set([...t.square(0, 0, 2), ...t.square(1, 0, 2)])].sort());
    const added = [...t.state.loaded.entries()].filter(([k, e]) => before.get(k) !== e);
    expect(added.map(([k]) => k).sort()).toEqual(["2,-1", "2,-2", "2,0", "2,1"]);
    expect(added).toHaveLength(fresh);
    if (transport === "channel") expect(t.host.streams[1].skip.sort()).toEqual(t.square(0, 0, 2));
    else expect(t.host.urls).toHaveLength(20);
    // No wave: the map was not empty.
    expect(t.state.wave).toBeNull();
  });

  it("asks for the whole square again over batch and keeps the chunks it holds", async () => {
    const t = setup("batch", 2);
    await t.loader.loadChunks();
    const before = new Map(t.state.loaded);
    t.state.camera.x += 16;
    await t.loader.loadChunks();
    expect(t.state.stats.chunks).toBe(16);
    for (const [k, e] of before) expect(t.state.loaded.get(k)).toBe(e);
    expect(t.state.loaded.size).toBe(20);
  });

  it("drops chunks more than radius + 2 away", async () => {
    const t = setup("protocol", 2);
    await t.loader.loadChunks();
    t.state.camera.x += 4 * 16; // chunk 4: x = −2 and −1 are 6 and 5 away
    await t.loader.loadChunks();
    expect(t.keys().filter((k) => k.startsWith("-"))).toEqual([]);
    expect(t.state.loaded.has("0,0")).toBe(true);
  });
});

describe("the reveal wave", () => {
  it("starts from the camera chunk when the map is empty", async () => {
    const t = setup("protocol", 2);
    t.host.clock = 500;
    t.state.camera = { x: 20, z: -3 }; // chunk (1, −1)
    await t.loader.loadChunks();
    expect(t.state.wave).toEqual({ start: 500, cx: 1, cz: -1 });
    const e = t.state.loaded.get("2,-3");
    expect(e?.born).toBeCloseTo(500 + 35 * Math.hypot(2, 1), 9);
    // Chunks that arrive after their slot of the wave show at once.
    expect(t.state.loaded.get("1,-1")?.born).toBeGreaterThanOrEqual(500);
  });
});

describe("stale loads", () => {
  it("closes the old channel and ignores its late values, failure and statistics", async () => {
    const t = setup("channel", 2);
    let open!: () => void;
    t.host.gate = new Promise((r) => (open = r));
    const first = t.loader.loadChunks();
    await new Promise((r) => setTimeout(r, 5));
    // A parameter change: regenerate drops the map and starts again.
    t.state.paramEpoch++;
    t.state.loaded.clear();
    t.state.params.seed = "neuf";
    const firstChannel = t.host.channels[0];
    t.host.gate = null;
    const second = t.loader.loadChunks();
    expect(firstChannel.closedByPage).toBe(true);
    open();
    expect(await first).toBeNull();
    await second;
    expect(t.errors).toEqual([]);
    expect(t.state.stats.seed).toBe("seed:neuf");
    expect(t.state.stats.chunks).toBe(16);
    expect(t.page.showStats).toHaveBeenCalledTimes(1);
  });

  it.each(["protocol", "batch"] as const)("ignores a %s load overtaken by a newer one", async (transport) => {
    const t = setup(transport, 2);
    const first = t.loader.loadChunks();
    t.state.camera.x += 16;
    const second = t.loader.loadChunks();
    await Promise.all([first, second]);
    expect(t.page.showStats).toHaveBeenCalledTimes(1);
    // Only the newer load added chunks.
    expect(t.keys()).toEqual(t.square(1, 0, 2));
  });
});

describe("failures", () => {
  it("shows a per-chunk failure with the status and the host's text", async () => {
    const t = setup("protocol", 6);
    t.host.answer = (u) => (u.pathname === "/3/4" ? new Response("bad chunk coordinates\n", { status: 400 }) : null);
    const err = await t.loader.loadChunks();
    expect(err).toBeInstanceOf(PageError);
    expect(String(err)).toBe("chunk 3,4: 400 bad chunk coordinates\n");
    expect(t.errors).toEqual([err]);
    // Chunks received before the failure stay; no new requests start after it.
    expect(t.state.loaded.size).toBeGreaterThan(0);
    expect(t.host.urls.length).toBeLessThan(144);
    expect(t.page.showStats).not.toHaveBeenCalled();
  });

  it("shows a batch failure", async () => {
    const t = setup("batch", 2);
    t.host.answer = () => new Response("want ?p=<params>\n", { status: 400 });
    await t.loader.loadChunks();
    expect(t.errors.map(String)).toEqual(["batch: 400 want ?p=<params>\n"]);
  });

  it.each(["batch", "protocol"] as const)(
    "over %s asks for the seed before the chunks arrive; a failed fetch wins over a failed seed",
    async (transport) => {
      const t = setup(transport, 1);
      const order: string[] = [];
      const fetch = t.host.fetch.bind(t.host);
      t.host.fetch = (url) => (order.push("fetch"), fetch(url));
      t.host.resolveSeed = async () => {
        order.push("seed");
        throw Object.assign(new Error("seed refused"), { name: "CallError" });
      };
      expect(String(await t.loader.loadChunks())).toBe("CallError: seed refused");
      expect(order[0]).toBe("seed");
      t.host.answer = () => new Response("down\n", { status: 503 });
      t.state.loaded.clear();
      const err = String(await t.loader.loadChunks());
      expect(err).toBe(transport === "batch" ? "batch: 503 down\n" : "chunk -1,-1: 503 down\n");
    },
  );

  it.each([
    ["a body of the wrong size", "protocol" as const, () => new Response(new Uint8Array(100)), "chunk -1,-1: 100 octets au lieu de 2048"],
  ])("refuses %s", async (_, transport, answer, text) => {
    const t = setup(transport, 1);
    t.host.answer = answer;
    await t.loader.loadChunks();
    expect(t.errors.map(String)[0]).toBe(text);
    expect(t.state.loaded.size).toBe(0);
  });

  it.each([
    ["text that is not Base64", () => "%%%", /^chunk 0,-1: /],
    ["a chunk of the wrong size", () => "AAAA", /^chunk 0,-1: 3 octets au lieu de 2048$/],
  ])("ends a stream carrying %s with a clear error", async (_, bad, text) => {
    const t = setup("channel", 2);
    t.host.corrupt = (x, z) => (x === 0 && z === -1 ? bad() : null);
    await t.loader.loadChunks();
    expect(t.errors).toHaveLength(1);
    expect(String(t.errors[0])).toMatch(text);
    expect(t.host.channels[0].closedByPage).toBe(true);
    // The chunk before it stays; none after it arrives.
    expect(t.keys()).toEqual(["-1,-1"]);
  });

  it("shows a failed stream call", async () => {
    const t = setup("channel", 2);
    t.host.stream = async () => {
      throw Object.assign(new Error("invalid argument 1: bad"), { name: "CallError" });
    };
    await t.loader.loadChunks();
    expect(t.errors.map((e) => (e as Error).message)).toEqual(["invalid argument 1: bad"]);
  });
});

describe("runBenchmark", () => {
  function bench() {
    const calls: string[] = [];
    const page: BenchmarkPage & { html: string } = {
      html: "",
      setBusy: (busy) => calls.push("busy " + busy),
      viewChanged: () => calls.push("view"),
      regenerate: () => calls.push("regenerate"),
      report(html) {
        this.html = html;
        calls.push("report");
      },
    };
    return { page, calls };
  }

  it("runs every transport cold and warm on 144 chunks and reports the medians", async () => {
    const t = setup("batch", 11);
    const b = bench();
    const seen: [Transport, number][] = [];
    const load = t.loader.loadChunks.bind(t.loader);
    t.loader.loadChunks = async () => {
      seen.push([t.state.view.transport, t.state.view.radius]);
      const err = await load();
      expect(t.state.loaded.size).toBe(144);
      return err;
    };
    const lines = await t.loader.runBenchmark(b.page);
    expect(seen).toHaveLength(3 * 18);
    expect(seen.map(([tr]) => tr)).toEqual([...Array(18).fill("channel"), ...Array(18).fill("protocol"), ...Array(18).fill("batch")]);
    expect(new Set(seen.map(([, r]) => r))).toEqual(new Set([6]));
    expect(t.host.clears).toBe(9);
    // Cold runs generate 144 chunks at 1 ms each; warm ones find them cached;
    // the floor costs the fake host nothing, so no ratio can be taken.
    expect(lines).toEqual([
      "Channel (JSON) : froid <b>144.0 ms</b>, chaud <b>0.0 ms</b>, 384 Ko",
      "chunk:// par chunk : froid <b>144.0 ms</b>, chaud <b>0.0 ms</b>, 288 Ko",
      "chunk:// en un lot : froid <b>144.0 ms</b>, chaud <b>0.0 ms</b>, 289 Ko",
      "plancher du moteur : chaud <b>0.0 ms</b>, 289 Ko",
      "lot / plancher : <b>non mesurable</b>",
    ]);
    // The floor comes last, 18 times, for the batch's 144 × 2056 bytes.
    const floors = t.host.urls.filter((u) => u.includes("/floor/"));
    expect(floors).toEqual(Array(18).fill("chunk://localhost/floor/296064"));
    expect(t.host.urls.slice(-18)).toEqual(floors);
    expect(b.page.html).toBe("144 chunks, médianes (3 à froid, 15 à chaud) :<br>" + lines.join("<br>"));
    expect([t.state.view.transport, t.state.view.radius]).toEqual(["batch", 11]);
    expect(b.calls.slice(0, 2)).toEqual(["busy true", "view"]);
    expect(b.calls.slice(-4)).toEqual(["view", "regenerate", "report", "busy false"]);
    expect(t.loader.benchLines).toEqual(lines);
  });

  it("measures the floor warm, after 3 unmeasured fetches, and divides the batch by it", async () => {
    const t = setup("protocol", 4);
    t.host.schemeBase = "http://chunk.localhost";
    const b = bench();
    // Each batch fetch takes 30 ms more; the floor's first three take 1000 ms,
    // the measured ones 1 to 15 ms in a scrambled order (median 8).
    const floorCosts = [1000, 1000, 1000, 9, 2, 15, 4, 11, 6, 13, 1, 8, 3, 14, 5, 12, 7, 10];
    const fetch = t.host.fetch.bind(t.host);
    t.host.fetch = async (url) => {
      const path = new URL(url).pathname;
      const res = await fetch(url);
      if (path.startsWith("/batch/")) t.host.clock += 30;
      if (path.startsWith("/floor/")) t.host.clock += floorCosts.shift() ?? NaN;
      return res;
    };
    const lines = await t.loader.runBenchmark(b.page);
    expect(floorCosts).toEqual([]);
    expect(lines.slice(2)).toEqual([
      "chunk:// en un lot : froid <b>174.0 ms</b>, chaud <b>30.0 ms</b>, 289 Ko",
      "plancher du moteur : chaud <b>8.0 ms</b>, 289 Ko",
      "lot / plancher : <b>3.8 ×</b>",
    ]);
    expect(t.host.urls.filter((u) => u.includes("/floor/"))[0]).toBe("http://chunk.localhost/floor/296064");
    expect(b.page.html).toBe("144 chunks, médianes (3 à froid, 15 à chaud) :<br>" + lines.join("<br>"));
  });

  it.each([
    ["a refused floor", () => new Response("want /floor/<bytes>\n", { status: 400 }), "plancher : 400 want /floor/<bytes>\n"],
    ["a floor body of the wrong size", () => new Response(new Uint8Array(10)), "plancher : 10 octets au lieu de 296064"],
  ])("stops at %s, keeps the last report and restores the view", async (_, answer, text) => {
    const t = setup("channel", 9);
    const b = bench();
    t.loader.benchLines = ["avant"];
    t.host.answer = (u) => (u.pathname.startsWith("/floor/") ? answer() : null);
    const err = await t.loader.runBenchmark(b.page).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PageError);
    expect(String(err)).toBe(text);
    expect(t.loader.benchLines).toEqual(["avant"]);
    expect([t.state.view.transport, t.state.view.radius]).toEqual(["channel", 9]);
    expect(b.calls).not.toContain("report");
    expect(b.calls.at(-1)).toBe("busy false");
  });

  it("stops at a failed run, shows it, restores the view and frees the button", async () => {
    const t = setup("channel", 9);
    const b = bench();
    t.host.answer = () => new Response("boom\n", { status: 500 });
    await expect(t.loader.runBenchmark(b.page)).rejects.toThrow("chunk -1,-1: 500 boom\n");
    expect(t.errors.map(String)).toEqual(["chunk -1,-1: 500 boom\n"]);
    expect([t.state.view.transport, t.state.view.radius]).toEqual(["channel", 9]);
    expect(b.calls).not.toContain("regenerate");
    expect(b.calls).not.toContain("report");
    expect(b.calls.at(-1)).toBe("busy false");
  });
});
