// Loading the chunks around the camera with the chosen transport, the
// statistics of each load, and the benchmark of the three transports against
// the engine's own floor.

import type { Channel } from "wexa-runtime";
import type { Chunk, Params, StreamStats } from "./bindings";
import { CHUNK_BYTES } from "./chunk";
import { chunkOf } from "./geometry";
import { chunkKey, type State, type Transport } from "./state";
import { benchLine, benchReport, floorLine, ratioLine } from "./stats";
import { batchRecords, batchURL, bornAt, chunkURL, decodeBase64, floorURL, missingChunks } from "./transfer";

/** An error of the page itself, shown by its message alone. */
export class PageError extends Error {
  override name = "PageError";
  override toString(): string {
    return this.message;
  }
}

/** What the loader needs from the host: the World service, channels and the chunk scheme. */
export interface LoaderHost {
  stream(p: Params, cx: number, cz: number, radius: number, skip: string[], ch: Channel<Chunk>): Promise<StreamStats>;
  resolveSeed(seed: string): Promise<string>;
  clearCache(): Promise<void>;
  channel(): Channel<Chunk>;
  fetch(url: string): Promise<Response>;
  /** Monotonic milliseconds. */
  now(): number;
  /** The chunk scheme's base URL. */
  schemeBase: string;
}

/** What the loader tells the page. */
export interface LoaderPage {
  requestFrame(): void;
  showError(err: unknown): void;
  hideError(): void;
  showStats(): void;
}

/** What the benchmark drives on the page besides loading. */
export interface BenchmarkPage {
  /** Disables or enables the benchmark button. */
  setBusy(busy: boolean): void;
  /** The transport or the radius changed: update the controls. */
  viewChanged(): void;
  regenerate(): void;
  /** Shows the report (HTML) under the button. */
  report(html: string): void;
}

/** Requests of the per-chunk transport in flight at once. */
export const PARALLEL_FETCHES = 8;
export const BENCH_RADIUS = 6;
export const BENCH_COLD_RUNS = 3;
export const BENCH_WARM_RUNS = 15;
export const BENCH_ORDER: readonly Transport[] = ["channel", "protocol", "batch"];

type Stale = () => boolean;

function checkSize(x: number, z: number, data: Uint8Array): Uint8Array {
  if (data.length !== CHUNK_BYTES) {
    throw new PageError("chunk " + x + "," + z + ": " + data.length + " octets au lieu de " + CHUNK_BYTES);
  }
  return data;
}

/** Starts p now to be awaited later: a failure meanwhile is not an unhandled rejection. */
function early<T>(p: Promise<T>): Promise<T> {
  p.catch(() => {});
  return p;
}

export class Loader {
  /** The channel of the running channel load. */
  channel: Channel<Chunk> | null = null;
  /** Loads started and not finished. */
  running = 0;
  /** Lines of the last benchmark report. */
  benchLines: string[] = [];

  constructor(
    private readonly state: State,
    private readonly host: LoaderHost,
    private readonly page: LoaderPage,
  ) {}

  /** Stores a received chunk; during a reveal wave it appears later the farther it lies. */
  addChunk(x: number, z: number, data: Uint8Array): void {
    const born = bornAt(this.host.now(), this.state.wave, x, z);
    this.state.loaded.set(chunkKey(x, z), { x, z, data, sprite: null, spriteS: 0, spriteStyle: -1, born });
    this.page.requestFrame();
  }

  /**
   * Loads the square around the camera with the current transport. Resolves
   * to the failure of this load when it failed while current (the failure is
   * shown), else null; a load overtaken by a newer one or by a regeneration
   * changes nothing on the page.
   */
  async loadChunks(): Promise<unknown> {
    const { state, host, page } = this;
    const epoch = state.paramEpoch;
    const load = ++state.loadCounter;
    const stale: Stale = () => state.paramEpoch !== epoch || state.loadCounter !== load;
    const cx = chunkOf(state.camera.x);
    const cz = chunkOf(state.camera.z);
    const keep = state.view.radius + 2;
    for (const [key, e] of state.loaded) {
      if (Math.abs(e.x - cx) > keep || Math.abs(e.z - cz) > keep) state.loaded.delete(key);
    }
    state.wave = state.loaded.size === 0 ? { start: host.now(), cx, cz } : null;
    if (this.channel) {
      this.channel.close();
      this.channel = null;
    }
    const start = host.now();
    page.hideError();
    this.running++;
    try {
      switch (state.view.transport) {
        case "channel":
          await this.viaChannel(stale, cx, cz);
          break;
        case "batch":
          await this.viaBatch(stale, cx, cz);
          break;
        default:
          await this.perChunk(stale, cx, cz);
      }
    } catch (err) {
      if (stale()) return null;
      page.showError(err);
      return err;
    } finally {
      this.running--;
    }
    if (!stale()) {
      state.stats.wallMillis = host.now() - start;
      page.showStats();
    }
    return null;
  }

  private params(): Params {
    return { ...this.state.params };
  }

  private async viaChannel(stale: Stale, cx: number, cz: number): Promise<void> {
    const { state, host } = this;
    const skip = [...state.loaded.keys()];
    const ch = host.channel();
    this.channel = ch;
    let bytes = 0;
    let decode = 0;
    let failure: unknown = null;
    ch.onmessage = (v: Chunk) => {
      if (stale() || failure !== null) return;
      try {
        const t0 = host.now();
        const data = decodeBase64(v.data);
        decode += host.now() - t0;
        bytes += v.data.length;
        this.addChunk(v.x, v.z, checkSize(v.x, v.z, data));
      } catch (err) {
        // A chunk that cannot be read ends the stream; the failure is this one.
        failure = err instanceof PageError ? err : new PageError("chunk " + v.x + "," + v.z + ": " + String(err));
        ch.close();
      }
    };
    let res: StreamStats;
    try {
      res = await host.stream(this.params(), cx, cz, state.view.radius, skip, ch);
    } catch (err) {
      throw failure ?? err;
    }
    if (failure !== null) throw failure;
    if (stale()) return;
    const st = state.stats;
    st.chunks = res.chunks;
    st.generated = res.generated;
    st.workers = res.workers;
    st.seed = res.seed;
    st.hostMillis = res.genMillis;
    st.bytes = bytes;
    st.decodeMillis = decode;
  }

  private async viaBatch(stale: Stale, cx: number, cz: number): Promise<void> {
    const { state, host } = this;
    const params = this.params();
    // The seed is asked for while the body travels: it does not depend on it,
    // and awaiting it afterwards would let a frame be drawn in between.
    const seedReply = early(host.resolveSeed(params.seed));
    const res = await host.fetch(batchURL(host.schemeBase, cx, cz, state.view.radius, params));
    if (res.status < 200 || res.status > 299) {
      throw new PageError("batch: " + res.status + " " + (await res.text()));
    }
    const body = await res.arrayBuffer();
    if (stale()) return;
    let count = 0;
    for (const rec of batchRecords(body)) {
      count++;
      if (!state.loaded.has(chunkKey(rec.x, rec.z))) this.addChunk(rec.x, rec.z, rec.data);
    }
    const seed = await seedReply;
    if (stale()) return;
    Object.assign(state.stats, {
      chunks: count,
      generated: NaN,
      hostMillis: NaN,
      bytes: body.byteLength,
      decodeMillis: 0,
      workers: 1,
      seed,
    });
  }

  private async perChunk(stale: Stale, cx: number, cz: number): Promise<void> {
    const { state, host } = this;
    const params = this.params();
    const seedReply = early(host.resolveSeed(params.seed));
    const list = missingChunks(cx, cz, state.view.radius, (k) => state.loaded.has(k));
    const total = list.length;
    let bytes = 0;
    let generated = 0;
    let next = 0;
    let failed = false;
    const fetcher = async () => {
      while (next < list.length && !failed) {
        const [x, z] = list[next++];
        if (stale()) return;
        try {
          const res = await host.fetch(chunkURL(host.schemeBase, x, z, params));
          if (res.status < 200 || res.status > 299) {
            throw new PageError("chunk " + x + "," + z + ": " + res.status + " " + (await res.text()));
          }
          const body = new Uint8Array(await res.arrayBuffer());
          bytes += body.length;
          if (res.headers.get("X-Cached") !== "true") generated++;
          if (!stale()) this.addChunk(x, z, checkSize(x, z, body));
        } catch (err) {
          failed = true;
          throw err;
        }
      }
    };
    await Promise.all(Array.from({ length: PARALLEL_FETCHES }, fetcher));
    if (stale()) return;
    const seed = await seedReply;
    if (stale()) return;
    Object.assign(state.stats, {
      chunks: total,
      generated,
      hostMillis: NaN,
      bytes,
      decodeMillis: 0,
      workers: PARALLEL_FETCHES,
      seed,
    });
  }

  /**
   * Fetches the floor (bytes the host holds ready) 3 times to warm up, then
   * 15 times measured; resolves to the measured times.
   */
  private async measureFloor(bytes: number): Promise<number[]> {
    const { host } = this;
    const url = floorURL(host.schemeBase, bytes);
    const warm: number[] = [];
    for (let i = 0; i < BENCH_COLD_RUNS + BENCH_WARM_RUNS; i++) {
      const t0 = host.now();
      const res = await host.fetch(url);
      if (res.status < 200 || res.status > 299) {
        throw new PageError("plancher : " + res.status + " " + (await res.text()));
      }
      const body = await res.arrayBuffer();
      const took = host.now() - t0;
      if (body.byteLength !== bytes) {
        throw new PageError("plancher : " + body.byteLength + " octets au lieu de " + bytes);
      }
      if (i >= BENCH_COLD_RUNS) warm.push(took);
    }
    return warm;
  }

  /**
   * Runs each transport 3 times cold and 15 times warm on a square of
   * radius 6 and reports the medians, then the engine's floor for the
   * batch's bytes and the batch's ratio to it. A failed run stops the
   * benchmark with its failure; the transport and the radius are restored in
   * every case.
   */
  async runBenchmark(bench: BenchmarkPage): Promise<string[]> {
    const { state, host } = this;
    bench.setBusy(true);
    const saved = { transport: state.view.transport, radius: state.view.radius };
    const restore = () => {
      state.view.transport = saved.transport;
      state.view.radius = saved.radius;
      bench.viewChanged();
    };
    try {
      state.view.radius = BENCH_RADIUS;
      const lines: string[] = [];
      let batch = { warm: [] as number[], bytes: 0 };
      for (const transport of BENCH_ORDER) {
        state.view.transport = transport;
        bench.viewChanged();
        const cold: number[] = [];
        const warm: number[] = [];
        let bytes = 0;
        const run = async (into: number[]) => {
          state.paramEpoch++;
          state.loaded.clear();
          const t0 = host.now();
          const err = await this.loadChunks();
          if (err !== null) throw err;
          into.push(host.now() - t0);
          bytes = state.stats.bytes;
        };
        for (let i = 0; i < BENCH_COLD_RUNS; i++) {
          await host.clearCache();
          await run(cold);
        }
        for (let i = 0; i < BENCH_WARM_RUNS; i++) await run(warm);
        lines.push(benchLine(transport, cold, warm, bytes));
        if (transport === "batch") batch = { warm, bytes };
      }
      const floor = await this.measureFloor(batch.bytes);
      lines.push(floorLine(floor, batch.bytes), ratioLine(batch.warm, floor));
      restore();
      bench.regenerate();
      this.benchLines = lines;
      bench.report(benchReport(lines));
      return lines;
    } catch (err) {
      restore();
      throw err;
    } finally {
      bench.setBusy(false);
    }
  }
}
