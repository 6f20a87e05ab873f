// The page's operations on its state: regeneration (debounced for sliders
// and typing), restyling, camera moves, the automatic radius, and the
// messages shown in the overlays.

import { isCallError } from "wexa-runtime";
import { autoRadius, chunkOf } from "./geometry";
import type { Loader } from "./loader";
import type { State } from "./state";
import { statsHtml } from "./stats";

/** Delay of a regeneration after a slider move or an edit of the seed. */
export const REGENERATE_DELAY_MS = 120;

/** What the operations change on the page. */
export interface ViewerUI {
  /** The canvas size in CSS pixels. */
  canvasSize(): { w: number; h: number };
  /** Writes the radius back into its slider. */
  radiusChanged(): void;
  setStats(html: string): void;
  setSeedHint(text: string): void;
  showError(text: string): void;
  hideError(): void;
}

export interface ViewerDeps {
  state: State;
  ui: ViewerUI;
  /** The loader; null outside the application, where the host is never called. */
  loader: Loader | null;
  /** Resolves a seed text to its number (the host's World.ResolveSeed). */
  resolveSeed: ((seed: string) => Promise<string>) | null;
  /** Draws one frame; returns whether another is needed. */
  draw: () => boolean;
  requestAnimationFrame: (fn: () => void) => unknown;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  log: (err: unknown) => void;
}

/** The text that the error overlay shows for a failure. */
export function errorText(err: unknown): string {
  return isCallError(err) ? err.message : String(err);
}

export class Viewer {
  readonly state: State;
  private pending: unknown = null;
  private framePending = false;
  private seedAsked = 0;
  private lastChunk: [number, number];
  /** Regenerations run so far. */
  regenerations = 0;
  /** While set, the automatic radius leaves the radius alone (the benchmark holds it at 6). */
  radiusHeld = false;

  constructor(private readonly deps: ViewerDeps) {
    this.state = deps.state;
    this.lastChunk = this.cameraChunk();
  }

  /** Whether the page runs inside the application. */
  get inApp(): boolean {
    return this.deps.loader !== null;
  }

  /** Whether a regeneration waits for its delay. */
  get regeneratePending(): boolean {
    return this.pending !== null;
  }

  /** Whether a frame is requested and not drawn yet. */
  get frameRequested(): boolean {
    return this.framePending;
  }

  private cameraChunk(): [number, number] {
    return [chunkOf(this.state.camera.x), chunkOf(this.state.camera.z)];
  }

  /** Loads the chunks around the camera (inside the application only). */
  loadChunks(): Promise<unknown> {
    return this.deps.loader ? this.deps.loader.loadChunks() : Promise.resolve(null);
  }

  /** New parameters: every chunk is dropped and loaded again. */
  regenerate(): void {
    this.cancelPending();
    const { state } = this;
    state.paramEpoch++;
    state.loaded.clear();
    state.stats.renderMillis = 0;
    this.regenerations++;
    this.requestFrame();
    void this.loadChunks();
  }

  /** Regenerates 120 ms after the last call. */
  scheduleRegenerate(): void {
    this.cancelPending();
    this.pending = this.deps.setTimeout(() => {
      this.pending = null;
      this.regenerate();
    }, REGENERATE_DELAY_MS);
  }

  private cancelPending(): void {
    if (this.pending !== null) {
      this.deps.clearTimeout(this.pending);
      this.pending = null;
    }
  }

  /** Zoom, mode or borders changed: every picture is drawn again. */
  restyle(): void {
    this.state.styleEpoch++;
    this.state.stats.renderMillis = 0;
    this.applyAutoRadius();
    this.requestFrame();
  }

  /** The camera moved: load when it entered another chunk. */
  cameraMoved(): void {
    const [cx, cz] = this.cameraChunk();
    if (cx !== this.lastChunk[0] || cz !== this.lastChunk[1]) {
      this.lastChunk = [cx, cz];
      void this.loadChunks();
    }
    this.requestFrame();
  }

  /** Draws at the next animation frame; at most one frame is pending. */
  requestFrame(): void {
    if (this.framePending) return;
    this.framePending = true;
    this.deps.requestAnimationFrame(() => {
      this.framePending = false;
      if (this.deps.draw()) this.requestFrame();
    });
  }

  /** The radius that fills the canvas at the current zoom and amplitude. */
  autoRadius(): number {
    const { w, h } = this.deps.ui.canvasSize();
    return autoRadius(w, h, this.state.view.s, this.state.params.amplitude);
  }

  /** With the automatic radius on, follows the canvas size. */
  applyAutoRadius(): void {
    const { view } = this.state;
    if (!view.auto || this.radiusHeld) return;
    const r = this.autoRadius();
    if (r === view.radius) return;
    view.radius = r;
    this.deps.ui.radiusChanged();
    if (this.inApp) void this.loadChunks();
  }

  /** Shows the number that the seed text stands for under the seed field. */
  resolveSeedText(): void {
    const resolve = this.deps.resolveSeed;
    if (!resolve) return;
    const asked = ++this.seedAsked;
    resolve(this.state.params.seed).then(
      (n) => {
        if (asked === this.seedAsked) this.deps.ui.setSeedHint("→ " + n);
      },
      (err) => this.showError(err),
    );
  }

  showError(err: unknown): void {
    this.deps.log(err);
    this.deps.ui.showError(errorText(err));
  }

  hideError(): void {
    this.deps.ui.hideError();
  }

  showStats(): void {
    const { state } = this;
    this.deps.ui.setStats(statsHtml(state.stats, state.loaded.size, state.view.transport));
  }
}
