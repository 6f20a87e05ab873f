// A host for the loader's tests: a World with a cache, channels that record
// closes, and the chunk scheme's endpoints (chunks, batches and the floor), on
// a simulated clock where generating a chunk costs 1 ms and a cached chunk or
// the floor costs nothing.

import type { Channel } from "wexa-runtime";
import type { Chunk, Params, StreamStats } from "./bindings";
import type { LoaderHost } from "./loader";
import { encodeBase64, missingChunks } from "./transfer";

/** The bytes of chunk (x, z): recognisable, 2048 long. */
export function chunkBytes(x: number, z: number): Uint8Array<ArrayBuffer> {
  const data = new Uint8Array(2048);
  const v = new DataView(data.buffer);
  v.setInt32(0, x, true);
  v.setInt32(4, z, true);
  for (let i = 8; i < 2048; i++) data[i] = (i + x * 7 + z * 13) & 255;
  return data;
}

export class FakeChannel {
  onmessage: ((v: Chunk) => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  closedByPage = false;
  close(): void {
    this.closed = true;
    this.closedByPage = true;
  }
  async *[Symbol.asyncIterator](): AsyncIterator<Chunk> {}
}

/** The largest body of the host's floor endpoint. */
const FLOOR_MAX = 4 << 20;

const tick = async () => {
  for (let i = 0; i < 3; i++) await Promise.resolve();
};

export class FakeHost implements LoaderHost {
  clock = 0;
  schemeBase = "chunk://localhost";
  cache = new Set<string>();
  channels: FakeChannel[] = [];
  streams: { cx: number; cz: number; radius: number; skip: string[] }[] = [];
  urls: string[] = [];
  inFlight = 0;
  maxInFlight = 0;
  clears = 0;
  /** Replaces the answer to a fetch when it returns a response. */
  answer: ((url: URL) => Response | null) | null = null;
  /** Replaces the Base64 text of a streamed chunk. */
  corrupt: ((x: number, z: number) => string | null) | null = null;
  /** Streams wait for this before each chunk when set. */
  gate: Promise<void> | null = null;

  now(): number {
    return this.clock;
  }

  private get(x: number, z: number, p: Params): { data: Uint8Array<ArrayBuffer>; cached: boolean } {
    const key = p.seed + "/" + x + "," + z;
    const cached = this.cache.has(key);
    if (!cached) {
      this.cache.add(key);
      this.clock += 1;
    }
    return { data: chunkBytes(x, z), cached };
  }

  channel(): Channel<Chunk> {
    const ch = new FakeChannel();
    this.channels.push(ch);
    return ch as unknown as Channel<Chunk>;
  }

  async stream(p: Params, cx: number, cz: number, radius: number, skip: string[], chan: Channel<Chunk>): Promise<StreamStats> {
    const ch = chan as unknown as FakeChannel;
    this.streams.push({ cx, cz, radius, skip });
    const held = new Set(skip);
    const stats: StreamStats = { chunks: 0, generated: 0, genMillis: 0, millis: 0, workers: 4, seed: "seed:" + p.seed };
    const t0 = this.clock;
    for (const [x, z] of missingChunks(cx, cz, radius, (k) => held.has(k))) {
      await tick();
      if (this.gate) await this.gate;
      if (ch.closed) throw Object.assign(new Error("wexa: channel closed"), { name: "CallError" });
      const { data, cached } = this.get(x, z, p);
      stats.chunks++;
      if (!cached) stats.generated++;
      ch.onmessage?.({ x, z, data: this.corrupt?.(x, z) ?? encodeBase64(data), cached });
    }
    stats.genMillis = this.clock - t0 + 0.25;
    ch.closed = true;
    return stats;
  }

  async resolveSeed(seed: string): Promise<string> {
    await tick();
    return "seed:" + seed;
  }

  async clearCache(): Promise<void> {
    await tick();
    this.clears++;
    this.cache.clear();
  }

  async fetch(url: string): Promise<Response> {
    this.urls.push(url);
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      await tick();
      const u = new URL(url);
      const special = this.answer?.(u);
      if (special) return special;
      const parts = u.pathname.split("/").filter((s) => s !== "");
      if (parts[0] === "floor") {
        const n = parts.length === 2 && /^[0-9]+$/.test(parts[1]) ? Number(parts[1]) : 0;
        if (n < 1 || n > FLOOR_MAX) return new Response("want /floor/<bytes> with 1 to 4194304 bytes\n", { status: 400 });
        return new Response(new Uint8Array(n), { headers: { "Content-Type": "application/octet-stream" } });
      }
      const p = JSON.parse(u.searchParams.get("p") ?? "") as Params;
      if (parts[0] === "batch") {
        const [cx, cz, r] = parts.slice(1).map(Number);
        const list = missingChunks(cx, cz, r, () => false);
        const body = new Uint8Array(list.length * 2056);
        const view = new DataView(body.buffer);
        list.forEach(([x, z], i) => {
          view.setInt32(i * 2056, x, true);
          view.setInt32(i * 2056 + 4, z, true);
          body.set(this.get(x, z, p).data, i * 2056 + 8);
        });
        return new Response(body, { headers: { "Content-Type": "application/octet-stream" } });
      }
      const [x, z] = parts.map(Number);
      const { data, cached } = this.get(x, z, p);
      return new Response(data, { headers: { "X-Cached": String(cached) } });
    } finally {
      this.inFlight--;
    }
  }
}
