// wexa-runtime: the page-side module that generated bindings import.
//
// Every page shown in a Wexa window gets the bridge object `globalThis.wexa`
// before any page script runs. This module wraps it with types: `call` for
// bound methods, `event` for host events, `Channel` for streams from a bound
// method, and `isCallError` to recognise a failed call.
//
// The bridge is looked up on every use, never cached at import time, so the
// module can be imported anywhere (a plain browser tab, a test) and fails
// only when it is used outside a Wexa window.

/** The text of every failure caused by a missing bridge object. */
export const RUNTIME_NOT_FOUND = "wexa: runtime not found; is this page running inside a Wexa window?";

/** The page side of a channel: values that a bound method sends while its call runs. */
export interface Channel<T> extends AsyncIterable<T> {
  /** The consumer; setting it hands over every value received so far, in order. */
  onmessage: ((value: T) => void) | null;
  /** Called once, when the channel ends (host end, reply of its call, or `close`). */
  onclose: (() => void) | null;
  /** Whether the channel has ended. */
  readonly closed: boolean;
  /** Ends the channel from the page; the sending method sees its call cancelled. */
  close(): void;
}

/** Makes a channel object of the bridge; pass it as an argument of one call. */
export interface ChannelConstructor {
  new <T>(consumer?: (value: T) => void): Channel<T>;
  readonly prototype: Channel<unknown>;
}

/** A failed call: the host's error text in `message`, the full method name in `method`. */
export interface CallError extends Error {
  readonly name: "CallError";
  readonly method: string;
}

/** A subscription point for one host event. */
export interface WexaEvent<T> {
  /** The event's name as the host sends it. */
  readonly name: string;
  /** Subscribes a listener; returns a function that removes this subscription. */
  on(listener: (payload: T) => void): () => void;
  /** Like `on`, for the next delivery only. */
  once(listener: (payload: T) => void): () => void;
}

/** What this module uses of the bridge object. */
export interface Bridge {
  call(method: string, ...args: unknown[]): Promise<unknown>;
  channel<T>(consumer?: (value: T) => void): Channel<T>;
  on(name: string, listener: (payload: unknown) => void): () => void;
  once(name: string, listener: (payload: unknown) => void): () => void;
  readonly platform?: string;
  readonly windowId?: number;
  readonly version?: string;
}

/** The bridge object of this page, or undefined outside a Wexa window. */
export function bridge(): Bridge | undefined {
  const candidate = (globalThis as { wexa?: unknown }).wexa;
  if (candidate === null || (typeof candidate !== "object" && typeof candidate !== "function")) return undefined;
  const b = candidate as Partial<Bridge>;
  return typeof b.call === "function" ? (b as Bridge) : undefined;
}

/** Whether this page runs inside a Wexa window. */
export function isAvailable(): boolean {
  return bridge() !== undefined;
}

function requireBridge(): Bridge {
  const b = bridge();
  if (b === undefined) throw new Error(RUNTIME_NOT_FOUND);
  return b;
}

/**
 * Calls a bound method by its full name ("Service.Method") and returns a
 * promise of its result. Never throws: every failure, a missing bridge
 * included, rejects the promise. A failed call on the host rejects with a
 * `CallError` (see `isCallError`).
 */
export function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  try {
    return Promise.resolve(requireBridge().call(method, ...args)) as Promise<T>;
  } catch (err) {
    return Promise.reject(err instanceof Error ? err : new Error(String(err)));
  }
}

/**
 * A typed handle on the host event `name`. Subscribing outside a Wexa window
 * throws the runtime-not-found error; a listener that is not a function
 * throws a TypeError.
 */
export function event<T>(name: string): WexaEvent<T> {
  const key = String(name);
  const check = (listener: unknown): void => {
    if (typeof listener !== "function") throw new TypeError("listener must be a function");
  };
  return Object.freeze({
    name: key,
    on(listener: (payload: T) => void): () => void {
      check(listener);
      return requireBridge().on(key, listener as (payload: unknown) => void);
    },
    once(listener: (payload: T) => void): () => void {
      check(listener);
      return requireBridge().once(key, listener as (payload: unknown) => void);
    },
  });
}

/**
 * `new Channel<T>(consumer?)` returns a new channel object of the bridge.
 * Outside a Wexa window the constructor throws the runtime-not-found error.
 */
export const Channel: ChannelConstructor = function Channel<T>(this: unknown, consumer?: (value: T) => void) {
  if (!new.target) throw new TypeError("Channel must be called with new");
  if (consumer !== undefined && typeof consumer !== "function") {
    throw new TypeError("consumer must be a function");
  }
  return requireBridge().channel<T>(consumer);
} as unknown as ChannelConstructor;

/** Whether `err` is a failed call: an Error whose name is "CallError". */
export function isCallError(err: unknown): err is CallError {
  if (typeof err !== "object" || err === null) return false;
  const isError = err instanceof Error || Object.prototype.toString.call(err) === "[object Error]";
  return isError && (err as { name?: unknown }).name === "CallError";
}
