// Tests of the bridge script, run with `node --test` (CTest runs them). The
// script under test is the text the framework injects: the helper named by
// WEXA_BRIDGE_PRINT prints Script(...) and TitleBarScript(...) from the
// built library. Each test runs it in a fresh vm context with a fake window,
// document and message port.

import { describe, test } from "node:test";
import strict from "node:assert/strict";
import { execFileSync } from "node:child_process";
import vm from "node:vm";

const SECRET = "QRSTUVWXYZ234567ABCDEFGHIJ";

// Objects made inside the page have the page's prototypes; deep comparisons
// look at copies made here.
const assert = Object.assign((v, m) => strict.ok(v, m), strict, {
  deepEqual: (actual, expected, message) => strict.deepEqual(structuredClone(actual), expected, message),
});

const tool = process.env.WEXA_BRIDGE_PRINT;
if (!tool) {
  throw new Error("WEXA_BRIDGE_PRINT must name the wexa-bridge-print helper (ctest sets it)");
}
const print = (...args) => execFileSync(tool, args.map(String), { encoding: "utf8" });

const SCRIPT = print("script", "linux", 3, "0.2.3", SECRET);

const tick = () => new Promise((resolve) => setImmediate(resolve));

function track(promise) {
  const s = { state: "pending" };
  promise.then(
    (value) => Object.assign(s, { state: "fulfilled", value }),
    (error) => Object.assign(s, { state: "rejected", error }),
  );
  return s;
}

function event(props = {}) {
  return {
    button: 0,
    detail: 1,
    defaultPrevented: false,
    preventDefault() { this.defaultPrevented = true; },
    ...props,
  };
}

// A fake page. Options:
//   port: "webkit" | "webview" | "both" | "none"
//   readyState: the document's readyState ("loading" by default)
//   adopted: constructed style sheets supported (default true)
//   root: the document has a root element (default true)
//   legacyRegion: the engine supports -webkit-app-region
//   highlights: the engine has the custom highlight API
//   body: the document body (a fake element tree, see el/text below)
//   portInPage: the port's functions are made in the page's realm, as an
//     engine's are (so they inherit the page's Function.prototype)
function page(opts = {}) {
  const {
    port = "webkit", readyState = "loading", adopted = true, root = true,
    legacyRegion = false, highlights = false, body = null, portInPage = false,
  } = opts;
  const p = {
    posts: [], // {via, text, objects}
    timers: [],
    handlers: [],
    failPost: null, // an error thrown by every plain post while set
    failObjects: null, // an error thrown by posts with objects while set
  };
  const record = (via) => (text, objects) => {
    if (objects === undefined && p.failPost) throw p.failPost;
    if (objects !== undefined && p.failObjects) throw p.failObjects;
    p.posts.push({ via, text, objects });
  };
  const sandbox = {
    setTimeout: (fn) => { p.timers.push(fn); return p.timers.length; },
    addEventListener: (type, fn, capture) => p.handlers.push({ type, fn, capture: capture === true }),
    getComputedStyle: (node) => ({ getPropertyValue: (name) => (node.style && node.style[name]) || "" }),
    CSS: { supports: (prop, value) => legacyRegion && prop === "-webkit-app-region" && value === "drag" },
  };
  if (port === "webkit" || port === "both") {
    sandbox.webkit = { messageHandlers: { wexa: { postMessage: record("webkit") } } };
  }
  if (port === "webview" || port === "both") {
    sandbox.chrome = {
      webview: { postMessage: record("webview"), postMessageWithAdditionalObjects: record("webview") },
    };
  }
  if (highlights) {
    sandbox.CSS.highlights = new Map();
    sandbox.Highlight = class {
      constructor(...ranges) { this.ranges = ranges; }
      add(r) { this.ranges.push(r); }
    };
  }
  const selection = {
    ranges: [],
    removeAllRanges() { this.ranges = []; },
    addRange(r) { this.ranges.push(r); },
  };
  sandbox.getSelection = () => selection;
  p.selection = selection;

  const head = { children: [], appendChild(c) { this.children.push(c); } };
  const doc = {
    readyState,
    documentElement: root ? {} : null,
    head: root ? head : null,
    body,
    addEventListener: (type, fn, o) => p.handlers.push({ type, fn, capture: false, once: !!(o && o.once) }),
    createElement: (tag) => ({ tagName: tag.toUpperCase(), textContent: "" }),
    createRange: () => ({
      setStart(node, offset) { this.startContainer = node; this.startOffset = offset; },
      setEnd(node, offset) { this.endContainer = node; this.endOffset = offset; },
    }),
    createTreeWalker: (top, _what, filter) => {
      // Pre-order walk with the filter's accept (1), reject subtree (2), skip (3).
      function* walk(node) {
        for (const child of node.childNodes || []) {
          const verdict = filter.acceptNode(child);
          if (verdict === 1) yield child;
          if (verdict !== 2) yield* walk(child);
        }
      }
      const it = walk(top);
      return { nextNode: () => it.next().value || null };
    },
  };
  if (adopted) {
    doc.adoptedStyleSheets = [];
    sandbox.CSSStyleSheet = class {
      constructor() { this.text = ""; }
      replaceSync(text) { this.text = text; }
    };
  }
  sandbox.document = doc;
  p.document = doc;
  p.head = head;
  p.context = vm.createContext(sandbox);
  vm.runInContext("globalThis.window = globalThis;", p.context);
  if (portInPage) {
    vm.runInContext(`(() => {
      const port = webkit.messageHandlers.wexa, post = port.postMessage;
      port.postMessage = function postMessage(text) { post(text); };
    })()`, p.context);
  }

  p.run = (script = SCRIPT) => vm.runInContext(script, p.context);
  p.eval = (text) => vm.runInContext(text, p.context);
  Object.defineProperty(p, "wexa", { get: () => p.eval("window.wexa") });
  // Delivers one batch as the host does.
  p.deliver = (...msgs) =>
    p.eval("__wexa.receive([" + msgs.map((m) => (typeof m === "string" ? m : JSON.stringify(m))).join(",") + "])");
  // The messages posted since the last drain, secret checked and removed.
  p.drain = () => {
    const out = p.posts.map(({ text }) => {
      assert.ok(text.startsWith(SECRET), `posted without the secret: ${text}`);
      return JSON.parse(text.slice(SECRET.length));
    });
    p.posts = [];
    return out;
  };
  // Runs the DOM handlers of one event type: capture phase first.
  p.fire = (type, ev = event()) => {
    const hs = p.handlers.filter((h) => h.type === type);
    for (const h of [...hs.filter((h) => h.capture), ...hs.filter((h) => !h.capture)]) {
      if (h.once) p.handlers.splice(p.handlers.indexOf(h), 1);
      h.fn(ev);
    }
    return ev;
  };
  // Runs the pending timers; returns what they threw.
  p.runTimers = () => {
    const thrown = [];
    for (const fn of p.timers.splice(0)) {
      try { fn(); } catch (err) { thrown.push(err); }
    }
    return thrown;
  };
  p.run();
  return p;
}

// A page with one call made; returns the page, the call's promise state and
// the page token.
function pageWithCall(method = "S.M", ...args) {
  const p = page();
  const call = track(p.wexa.call(method, ...args));
  const [msg] = p.drain();
  return { p, call, token: msg.k, msg };
}

describe("start", () => {
  test("installs the page API from the configuration", () => {
    const p = page();
    const w = p.wexa;
    assert.equal(w.platform, "linux");
    assert.equal(w.windowId, 3);
    assert.equal(w.version, "0.2.3");
    assert.ok(Object.isFrozen(w) && Object.isFrozen(w.window) && Object.isFrozen(p.eval("__wexa")));
    const desc = (name) => p.eval(`Object.getOwnPropertyDescriptor(window, ${JSON.stringify(name)})`);
    assert.deepEqual([desc("wexa").enumerable, desc("wexa").writable], [true, false]);
    assert.deepEqual([desc("__wexa").enumerable, desc("__wexa").writable], [false, false]);
    assert.deepEqual(Object.keys(p.eval("__wexa")).sort(), ["find", "receive", "stopFind"]);
  });

  test("keeps the secret off the global object", () => {
    const p = page();
    const leaks = p.eval(`(() => {
      const seen = new Set(), found = [];
      const visit = (v, path, depth) => {
        if (typeof v === "string") { if (v.includes(${JSON.stringify(SECRET)})) found.push(path); return; }
        if (!v || (typeof v !== "object" && typeof v !== "function") || seen.has(v) || depth > 3) return;
        seen.add(v);
        for (const k of Object.getOwnPropertyNames(v)) {
          let x; try { x = v[k]; } catch { continue; }
          visit(x, path + "." + k, depth + 1);
        }
      };
      visit(globalThis, "window", 0);
      return found;
    })()`);
    assert.deepEqual(leaks, []);
    assert.equal(p.eval("typeof __WEXA_CONFIG__"), "undefined");
  });

  test("a second run in the same document does nothing", () => {
    const p = page({ readyState: "complete" });
    const first = p.wexa;
    p.run(); // would throw on redefining the read-only globals if it went on
    assert.equal(p.wexa, first);
    assert.deepEqual(p.drain(), [{ t: "dom-ready" }]);
    assert.equal(p.handlers.filter((h) => h.type === "mousedown").length, 1);
  });

  test("without a message port nothing is installed", () => {
    const p = page({ port: "none", readyState: "complete" });
    assert.equal(p.eval("typeof wexa"), "undefined");
    assert.equal(p.eval("typeof __wexa"), "undefined");
    assert.equal(p.handlers.length, 0);
    assert.equal(p.posts.length, 0);
  });

  test("posts through the WebKit handler first, else through the web view", () => {
    for (const [port, via] of [["webkit", "webkit"], ["webview", "webview"], ["both", "webkit"]]) {
      const p = page({ port, readyState: "interactive" });
      assert.deepEqual(p.posts.map((m) => [m.via, m.text]), [[via, SECRET + '{"t":"dom-ready"}']], port);
    }
  });

  test("a page that replaces postMessage later does not see the secret", () => {
    const p = page();
    const stolen = [];
    p.context.webkit.messageHandlers.wexa.postMessage = (t) => stolen.push(t);
    p.wexa.call("S.M");
    assert.deepEqual(stolen, []);
    assert.equal(p.drain().length, 1);
  });

  test("page script that replaces built-ins sees neither the secret nor the token", async () => {
    const p = page({ portInPage: true, readyState: "complete" });
    p.drain();
    p.eval(`
      globalThis.seen = [];
      const note = (v) => { if (typeof v === "string") seen[seen.length] = v; };
      for (const [owner, name] of [
        [Function.prototype, "call"], [Function.prototype, "apply"], [Function.prototype, "bind"],
        [JSON, "stringify"], [globalThis, "String"], [globalThis, "setTimeout"], [Array, "isArray"],
        [Array, "from"], [Array.prototype, "push"], [Array.prototype, "shift"], [Array.prototype, "slice"],
        [Map.prototype, "get"], [Map.prototype, "set"], [Map.prototype, "delete"], [Set.prototype, "add"],
        [WeakMap.prototype, "get"], [WeakMap.prototype, "set"], [Object, "create"], [Object, "freeze"],
        [Object, "defineProperty"], [Promise, "resolve"],
      ]) {
        const original = owner[name];
        owner[name] = function (...args) {
          note(this);
          for (let i = 0; i < args.length; i++) note(args[i]);
          return Reflect.apply(original, this, args);
        };
      }
      JSON.stringify("the spies are live");
    `);
    const one = track(p.eval(`wexa.call("S.M", {x: "y"})`));
    const ch = p.eval(`globalThis.got = []; wexa.channel((v) => { got[got.length] = v; })`);
    p.wexa.call("S.Stream", ch);
    const [call, stream] = p.drain();
    p.deliver({ t: "chan", c: 1, k: call.k, p: "v1", a: 1 }, { t: "reply", id: 1, k: call.k, ok: true, v: 7 });
    p.eval("wexa.channel().close()");
    ch.close();
    await tick();
    assert.equal(one.value, 7);
    assert.deepEqual(p.eval("got"), ["v1"]);
    assert.deepEqual(p.drain().map((m) => m.t), ["chan-ack", "chan-close"]);
    assert.equal(stream.m, "S.Stream");
    const seen = p.eval("seen");
    assert.ok(seen.length > 0, "the spies ran");
    for (const text of seen) {
      assert.ok(!text.includes(SECRET), `page script saw the secret: ${text}`);
      assert.ok(!text.includes(call.k), `page script saw the token: ${text}`);
    }
  });

  test("dom-ready is sent once, when the document has been parsed", () => {
    const p = page({ readyState: "loading" });
    assert.deepEqual(p.drain(), []);
    p.fire("DOMContentLoaded");
    p.fire("DOMContentLoaded");
    assert.deepEqual(p.drain(), [{ t: "dom-ready" }]);
  });

  test("a failing dom-ready post is swallowed", () => {
    const p = page();
    p.failPost = new Error("port gone");
    assert.doesNotThrow(() => p.fire("DOMContentLoaded"));
  });
});

describe("calls", () => {
  test("call messages carry the secret, ids from 1, the token and keys in order", () => {
    const p = page();
    p.wexa.call("World.Generate", { seed: "a<b" }, 2);
    p.wexa.call("World.ClearCache");
    p.wexa.call("X.Y", undefined, "\u2028");
    const texts = p.posts.map((m) => m.text);
    const token = JSON.parse(texts[0].slice(SECRET.length)).k;
    assert.match(token, /^[0-9a-z]+$/);
    const k = JSON.stringify(token);
    assert.deepEqual(texts, [
      SECRET + `{"t":"call","id":1,"k":${k},"m":"World.Generate","a":[{"seed":"a<b"},2]}`,
      SECRET + `{"t":"call","id":2,"k":${k},"m":"World.ClearCache","a":[]}`,
      SECRET + `{"t":"call","id":3,"k":${k},"m":"X.Y","a":[null,"\u2028"]}`,
    ]);
  });

  test("each document gets its own token", () => {
    const a = pageWithCall().token;
    const b = pageWithCall().token;
    assert.notEqual(a, b);
  });

  test("replies settle the call with the same id and token", async () => {
    const p = page();
    const one = track(p.wexa.call("S.A"));
    const two = track(p.wexa.call("S.B"));
    const token = p.drain()[0].k;
    p.deliver({ t: "reply", id: 2, k: "someoneelse", ok: true, v: "stale" }, { t: "reply", id: 9, k: token, ok: true });
    await tick();
    assert.equal(two.state, "pending");
    p.deliver(`{"t":"reply","id":2,"k":${JSON.stringify(token)},"ok":true,"v":{"n":"\u2028"}}`,
      { t: "reply", id: 1, k: token, ok: true, v: null });
    await tick();
    assert.deepEqual([one.state, one.value], ["fulfilled", null]);
    assert.deepEqual([two.state, two.value], ["fulfilled", { n: "\u2028" }]);
    // A second reply for a settled call is ignored.
    assert.doesNotThrow(() => p.deliver({ t: "reply", id: 1, k: token, ok: false, e: "late" }));
  });

  test("failed calls reject with a CallError", async () => {
    const cases = [
      { reply: { ok: false, e: "method S.M is not bound" }, message: "method S.M is not bound" },
      { reply: { ok: false }, message: "unknown error" },
      { reply: { ok: "true", v: 1 }, message: "unknown error" },
    ];
    for (const c of cases) {
      const { p, call, token } = pageWithCall("S.M", 1);
      p.deliver({ t: "reply", id: 1, k: token, ...c.reply });
      await tick();
      assert.equal(call.state, "rejected");
      assert.equal(call.error.name, "CallError");
      assert.equal(call.error.message, c.message);
      assert.equal(call.error.method, "S.M");
      assert.ok(p.eval("(e) => e instanceof Error")(call.error));
    }
  });

  test("a call whose post throws is rejected with that error and forgotten", async () => {
    const p = page();
    const ch = p.wexa.channel();
    p.failPost = new Error("port closed");
    const call = track(p.wexa.call("S.M", ch));
    await tick();
    assert.equal(call.state, "rejected");
    assert.equal(call.error, p.failPost);
    p.failPost = null;
    // The failed call took id 1 and let go of its channel; nothing answers
    // to id 1 any more.
    const next = track(p.wexa.call("S.N", ch));
    const [msg] = p.drain();
    assert.deepEqual([msg.id, msg.a], [2, [2]]);
    p.deliver({ t: "reply", id: 1, k: msg.k, ok: true, v: 1 });
    assert.equal(ch.closed, false);
    p.deliver({ t: "reply", id: 2, k: msg.k, ok: true, v: 2 });
    await tick();
    assert.deepEqual([next.state, next.value, ch.closed], ["fulfilled", 2, true]);
  });

  test("window controls call the wexa:window service", () => {
    const p = page();
    const w = p.wexa.window;
    const cases = [
      [() => w.minimize(1), "Minimize", []],
      [() => w.maximize(), "Maximize", []],
      [() => w.unmaximize(), "Unmaximize", []],
      [() => w.toggleMaximize(), "ToggleMaximize", []],
      [() => w.isMaximized(), "IsMaximized", []],
      [() => w.toggleFullScreen(), "ToggleFullScreen", []],
      [() => w.close(), "Close", []],
      [() => w.setTitle("Terravo", "extra"), "SetTitle", ["Terravo"]],
    ];
    for (const [invoke, method, args] of cases) {
      assert.equal(typeof invoke().then, "function");
      const [msg] = p.drain();
      assert.equal(msg.m, "wexa:window." + method);
      assert.deepEqual(msg.a, args, method);
    }
  });
});

describe("events", () => {
  test("on, once and removers", () => {
    const p = page();
    const got = [];
    const off = p.wexa.on("e", (x) => got.push("on:" + x));
    p.wexa.once("e", (x) => got.push("once:" + x));
    p.deliver({ t: "event", n: "e", p: 1 }, { t: "event", n: "other", p: 0 }, { t: "event", n: "e", p: 2 });
    off();
    off();
    p.deliver({ t: "event", n: "e", p: 3 });
    assert.deepEqual(got, ["on:1", "once:1", "on:2"]);
  });

  test("the same function subscribed twice runs twice; one remover leaves the other", () => {
    const p = page();
    let count = 0;
    const fn = () => count++;
    const off1 = p.wexa.on("e", fn);
    p.wexa.on("e", fn);
    p.deliver({ t: "event", n: "e" });
    assert.equal(count, 2);
    off1();
    p.deliver({ t: "event", n: "e" });
    assert.equal(count, 3);
  });

  test("a listener that throws does not stop the others; its error is rethrown later", () => {
    const p = page();
    const got = [];
    const boom = new Error("listener failed");
    p.wexa.on("e", () => { throw boom; });
    p.wexa.on("e", (x) => got.push(x));
    p.deliver({ t: "event", n: "e", p: "a" }, { t: "event", n: "e", p: "b" });
    assert.deepEqual(got, ["a", "b"]);
    assert.deepEqual(p.runTimers(), [boom, boom]);
  });

  test("listeners added or removed during a delivery take effect from the next one", () => {
    const p = page();
    const got = [];
    let offB = null;
    p.wexa.on("e", (x) => {
      got.push("a" + x);
      offB();
      p.wexa.on("e", (y) => got.push("c" + y));
    });
    offB = p.wexa.on("e", (x) => got.push("b" + x));
    p.deliver({ t: "event", n: "e", p: 1 });
    assert.deepEqual(got, ["a1", "b1"]);
  });

  test("a listener must be a function", () => {
    const p = page();
    for (const subscribe of [p.wexa.on, p.wexa.once]) {
      assert.throws(() => subscribe("e", "nope"), (err) => err.name === "TypeError" &&
        err.message === "listener must be a function");
    }
  });

  test("receive takes one message or a batch and skips what it does not know", () => {
    const p = page();
    const got = [];
    p.wexa.on("e", (x) => got.push(x));
    p.eval('__wexa.receive({"t":"event","n":"e","p":1})');
    p.eval('__wexa.receive([null, 5, {"t":"nope"}, {"n":"e"}, {"t":"event","n":"e","p":2}])');
    assert.deepEqual(got, [1, 2]);
  });
});

describe("channels", () => {
  function chanPage() {
    const p = page();
    const ch = p.wexa.channel();
    const call = track(p.wexa.call("World.Stream", { r: 1 }, ch));
    const [msg] = p.drain();
    const k = JSON.stringify(msg.k);
    return { p, ch, call, msg, token: msg.k, ackText: (c, n) => SECRET + `{"t":"chan-ack","c":${c},"k":${k},"n":${n}}` };
  }
  const data = (token, p, extra = {}) => ({ t: "chan", c: 1, k: token, ...extra, p });

  test("a channel argument is written as its id, from 1 per page", () => {
    const p = page();
    const a = p.wexa.channel();
    const b = p.wexa.channel();
    p.wexa.call("S.M", b, [a]);
    p.wexa.call("S.N", a);
    assert.deepEqual(p.drain().map((m) => m.a), [[1, [0]], [2]]);
  });

  test("a channel goes to one call, before it is closed", async () => {
    const { p, ch, call, token } = chanPage();
    const other = p.wexa.channel();
    const again = track(p.wexa.call("S.M", other, ch));
    const closedOne = p.wexa.channel();
    closedOne.close();
    const afterClose = track(p.wexa.call("S.M", closedOne));
    await tick();
    for (const c of [again, afterClose]) {
      assert.equal(c.state, "rejected");
      assert.equal(c.error.message, "wexa: a channel can be passed to one call, before it is closed");
    }
    assert.deepEqual(p.drain(), []);
    // The refused call gave back the channel it had taken first.
    p.wexa.call("S.M", other);
    assert.deepEqual(p.drain().map((m) => [m.id, m.a]), [[4, [3]]]);
    // The first call is unaffected.
    p.deliver(data(token, "x"), { t: "reply", id: 1, k: token, ok: true, v: 7 });
    await tick();
    assert.deepEqual([call.state, call.value], ["fulfilled", 7]);
  });

  test("values reach onmessage in order and are acknowledged when asked", () => {
    const { p, ch, token, ackText } = chanPage();
    const got = [];
    ch.onmessage = (v) => got.push(v);
    p.deliver(data(token, "a"), data(token, "b", { a: 1 }), data(token, "c"), data(token, "d", { a: 1 }));
    assert.deepEqual(got, ["a", "b", "c", "d"]);
    assert.deepEqual(p.posts.map((m) => m.text), [ackText(1, 2), ackText(1, 4)]);
  });

  test("channel data for another page or an unknown id is ignored", () => {
    const { p, ch, token } = chanPage();
    const got = [];
    ch.onmessage = (v) => got.push(v);
    p.deliver(data("other", "x", { a: 1 }), { t: "chan", c: 2, k: token, a: 1, p: "y" }, data(token, "z", { a: 1 }));
    assert.deepEqual(got, ["z"]);
    // Ignored messages are not counted: z is message 1.
    assert.deepEqual(p.drain(), [{ t: "chan-ack", c: 1, k: token, n: 1 }]);
  });

  test("buffered values wait for a consumer and are acknowledged when taken", () => {
    const { p, ch, token, ackText } = chanPage();
    const got = [];
    p.deliver(data(token, 1, { a: 1 }), data(token, 2), data(token, 3, { a: 1 }));
    assert.deepEqual(p.posts, []);
    ch.onmessage = (v) => got.push(v);
    assert.deepEqual(got, [1, 2, 3]);
    assert.deepEqual(p.posts.map((m) => m.text), [ackText(1, 1), ackText(1, 3)]);
  });

  test("a consumer given to channel() is the onmessage", () => {
    const p = page();
    const got = [];
    const ch = p.wexa.channel((v) => got.push(v));
    p.wexa.call("S.M", ch);
    const token = p.drain()[0].k;
    p.deliver(data(token, "v"));
    assert.deepEqual(got, ["v"]);
    assert.equal(typeof ch.onmessage, "function");
  });

  test("a throwing consumer still gets every value and acknowledges", () => {
    const { p, ch, token, ackText } = chanPage();
    const got = [];
    const boom = new Error("consumer failed");
    ch.onmessage = (v) => { got.push(v); throw boom; };
    p.deliver(data(token, 1, { a: 1 }), data(token, 2));
    assert.deepEqual(got, [1, 2]);
    assert.deepEqual(p.posts.map((m) => m.text), [ackText(1, 1)]);
    assert.deepEqual(p.runTimers(), [boom, boom]);
  });

  test("async iteration takes waiting and buffered values, then ends after the host's end", async () => {
    const { p, ch, token, ackText } = chanPage();
    const it = ch[Symbol.asyncIterator]();
    const first = it.next();
    p.deliver(data(token, "a", { a: 1 }));
    assert.deepEqual(await first, { value: "a", done: false });
    assert.deepEqual(p.posts.map((m) => m.text), [ackText(1, 1)]);
    p.posts = [];
    p.deliver(data(token, "b"), data(token, "c", { a: 1 }), { t: "chan", c: 1, k: token, end: true });
    assert.equal(ch.closed, true);
    assert.deepEqual(p.posts, []); // c is acknowledged only once it is taken
    assert.deepEqual(await it.next(), { value: "b", done: false });
    assert.deepEqual(await it.next(), { value: "c", done: false });
    assert.deepEqual(p.posts.map((m) => m.text), [ackText(1, 3)]);
    assert.deepEqual(await it.next(), { value: undefined, done: true });
    // The host's end is not answered with a close.
    assert.equal(p.drain().filter((m) => m.t === "chan-close").length, 0);
  });

  test("the host's end finishes a waiting iteration and calls onclose once", async () => {
    const { p, ch, token } = chanPage();
    let closes = 0;
    ch.onclose = () => closes++;
    const next = ch[Symbol.asyncIterator]().next();
    p.deliver({ t: "chan", c: 1, k: token, end: true }, { t: "chan", c: 1, k: token, end: true }, data(token, "late"));
    assert.deepEqual(await next, { value: undefined, done: true });
    p.deliver({ t: "reply", id: 1, k: token, ok: true, v: null });
    ch.close();
    assert.equal(closes, 1);
    assert.deepEqual(p.drain(), []);
  });

  test("closing on the page sends chan-close once, drops the buffer and ends iterations", async () => {
    const { p, ch, token } = chanPage();
    let closes = 0;
    ch.onclose = () => closes++;
    p.deliver(data(token, "buffered", { a: 1 }));
    const it = ch[Symbol.asyncIterator]();
    ch.close();
    ch.close();
    assert.equal(ch.closed, true);
    assert.deepEqual(p.posts.map((m) => m.text), [SECRET + `{"t":"chan-close","c":1,"k":${JSON.stringify(token)}}`]);
    assert.deepEqual(await it.next(), { value: undefined, done: true });
    assert.equal(closes, 1);
    // Data after the close is ignored, and the channel cannot go to a call.
    p.deliver(data(token, "late"));
    const got = [];
    ch.onmessage = (v) => got.push(v);
    assert.deepEqual(got, []);
  });

  test("a channel never passed to a call closes without a message", () => {
    const p = page();
    let closes = 0;
    const ch = p.wexa.channel();
    ch.onclose = () => closes++;
    ch.close();
    assert.deepEqual([p.posts, closes, ch.closed], [[], 1, true]);
  });

  test("leaving a for-await loop early closes the channel", async () => {
    const { p, ch, token } = chanPage();
    p.deliver(data(token, 1), data(token, 2));
    const seen = [];
    for await (const v of ch) {
      seen.push(v);
      break;
    }
    assert.deepEqual(seen, [1]);
    assert.equal(ch.closed, true);
    assert.deepEqual(p.drain().map((m) => m.t), ["chan-close"]);
  });

  test("the reply of the call ends its channels", async () => {
    const { p, ch, call, token } = chanPage();
    let closes = 0;
    ch.onclose = () => closes++;
    const seen = [];
    const loop = track((async () => { for await (const v of ch) seen.push(v); })());
    p.deliver(data(token, "a"), { t: "reply", id: 1, k: token, ok: false, e: "stopped" });
    await tick();
    assert.deepEqual(seen, ["a"]);
    assert.deepEqual([ch.closed, closes, call.state, loop.state], [true, 1, "rejected", "fulfilled"]);
    assert.deepEqual(p.drain(), []);
  });

  test("a channel serialises to JSON as its id", () => {
    const { p, ch } = chanPage();
    assert.equal(p.eval("JSON.stringify")({ ch }), '{"ch":1}');
    assert.ok(Object.isFrozen(ch));
  });
});

describe("title bar", () => {
  const rule = (h, l, r) =>
    `:root{--wexa-titlebar-height:${h}px;--wexa-titlebar-inset-left:${l}px;--wexa-titlebar-inset-right:${r}px}`;

  test("the title-bar script sets the CSS properties in one adopted sheet", () => {
    const p = page();
    p.eval(print("titlebar", 40, 0, 138, 1.25));
    assert.equal(p.document.adoptedStyleSheets.length, 1);
    const sheet = p.document.adoptedStyleSheets[0];
    assert.equal(sheet.text, rule(32, 0, 110.4));
    p.eval(print("titlebar", 32, 10, 0, 1));
    assert.equal(p.document.adoptedStyleSheets.length, 1);
    assert.equal(p.document.adoptedStyleSheets[0], sheet);
    assert.equal(sheet.text, rule(32, 10, 0));
  });

  test("the title-bar script does nothing where the bridge is missing", () => {
    const p = page({ port: "none" });
    assert.doesNotThrow(() => p.eval(print("titlebar", 32, 0, 138, 1)));
  });

  test("without constructed sheets a style element is used, once the root exists", () => {
    const p = page({ adopted: false, root: false });
    p.deliver({ t: "event", n: "wexa:title-bar", p: { height: 30, left: 0, right: 92 } });
    p.document.documentElement = {};
    p.document.head = p.head;
    p.fire("DOMContentLoaded");
    p.deliver({ t: "event", n: "wexa:title-bar", p: { height: 31, left: "x;}body{", right: 92 } });
    assert.equal(p.head.children.length, 1);
    assert.equal(p.head.children[0].tagName, "STYLE");
    assert.equal(p.head.children[0].textContent, rule(31, 0, 92));
  });
});

describe("drag regions", () => {
  function element(style = {}, { interactive = false, parent = null } = {}) {
    return { nodeType: 1, style, parentElement: parent, closest: () => (interactive ? {} : null) };
  }
  const cases = [
    { name: "press in a drag region", target: element({ "--app-region": " drag " }), want: "drag" },
    { name: "second press", target: element({ "--app-region": "drag" }), ev: { detail: 2 }, want: "dblclick" },
    { name: "interactive element", target: element({ "--app-region": "drag" }, { interactive: true }) },
    { name: "secondary button", target: element({ "--app-region": "drag" }), ev: { button: 2 } },
    { name: "no-drag region", target: element({ "--app-region": "no-drag" }) },
    { name: "no region", target: element() },
    { name: "text node target", target: { nodeType: 3 } },
    {
      name: "legacy property on an ancestor",
      legacy: true,
      target: element({}, { parent: element({ "-webkit-app-region": "drag" }) }),
      want: "drag",
    },
    {
      name: "nearest legacy value wins",
      legacy: true,
      target: element({ "-webkit-app-region": "no-drag" }, { parent: element({ "-webkit-app-region": "drag" }) }),
    },
    {
      name: "legacy property unsupported",
      target: element({}, { parent: element({ "-webkit-app-region": "drag" }) }),
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const p = page({ legacyRegion: !!c.legacy });
      const ev = p.fire("mousedown", event({ target: c.target, ...c.ev }));
      assert.deepEqual(p.drain(), c.want ? [{ t: c.want }] : []);
      assert.equal(ev.defaultPrevented, !!c.want);
    });
  }
});

describe("file drops", () => {
  const files = [{ name: "a.png" }, { name: "b.txt" }];
  const dropEvent = (props = {}) =>
    event({ clientX: 10.6, clientY: -3.2, dataTransfer: { types: ["Files"], files }, ...props });

  test("a drop from outside goes to the host with its files", () => {
    const p = page({ port: "webview" });
    const ev = p.fire("drop", dropEvent());
    assert.equal(p.posts.length, 1);
    assert.equal(p.posts[0].text, SECRET + '{"t":"drop","x":11,"y":-3}');
    assert.deepEqual(p.posts[0].objects, files);
    assert.equal(ev.defaultPrevented, true);
    assert.equal(p.fire("dragover", dropEvent()).defaultPrevented, true);
  });

  test("without a port for objects the drop is posted plain", () => {
    const p = page({ port: "webkit" });
    p.fire("drop", dropEvent());
    assert.deepEqual(p.posts.map((m) => [m.text, m.objects]), [[SECRET + '{"t":"drop","x":11,"y":-3}', undefined]]);
  });

  test("a failed post with files is retried plain; a second failure is dropped", () => {
    const p = page({ port: "webview" });
    p.failObjects = new Error("no objects");
    p.fire("drop", dropEvent());
    assert.deepEqual(p.posts.map((m) => m.objects), [undefined]);
    p.failPost = new Error("no port");
    assert.doesNotThrow(() => p.fire("drop", dropEvent()));
  });

  test("drags that start in the page, and drags without files, are left alone", () => {
    const p = page({ port: "webview" });
    p.fire("dragstart");
    const internal = p.fire("drop", dropEvent());
    assert.equal(internal.defaultPrevented, false);
    p.fire("dragend");
    const noFiles = p.fire("drop", dropEvent({ dataTransfer: { types: ["text/plain"], files: [] } }));
    assert.equal(noFiles.defaultPrevented, false);
    assert.deepEqual(p.posts, []);
    // A default the page prevented itself is not the bridge's business; the
    // drop still goes to the host.
    const own = dropEvent();
    own.defaultPrevented = true;
    p.fire("drop", own);
    assert.equal(p.posts.length, 1);
  });
});

describe("find", () => {
  // A fake element tree: el(tag, children, visible) and text(data).
  function el(tag, children = [], visible = true) {
    const node = {
      nodeType: 1,
      tagName: tag,
      childNodes: children,
      scrolled: [],
      getClientRects: () => (visible ? [{}] : []),
      scrollIntoView(opts) { this.scrolled.push(opts); },
    };
    for (const c of children) c.parentElement = node;
    return node;
  }
  const text = (data) => ({ nodeType: 3, data });

  function findPage(opts = {}) {
    const shown = el("P", [text("Alpha beta ALPHA"), el("B", [text("alphalpha")])]);
    const body = el("BODY", [
      shown,
      el("SCRIPT", [text("alpha")]),
      el("TEXTAREA", [text("alpha")]),
      el("DIV", [text("alpha")], false),
    ]);
    const p = page({ body, ...opts });
    p.find = (q, o) => p.eval("__wexa.find")(q, o);
    return { p, shown };
  }

  test("counts visible matches and steps through them", () => {
    const { p, shown } = findPage();
    // "Alpha", "ALPHA", then "alpha" once in "alphalpha" (the scan resumes after a match).
    const steps = [
      [{}, { matches: 3, active: 1 }],
      [{ next: true }, { matches: 3, active: 2 }],
      [{ next: true }, { matches: 3, active: 3 }],
      [{ next: true }, { matches: 3, active: 1 }],
      [{ next: true, backward: true }, { matches: 3, active: 3 }],
      [{ backward: true }, { matches: 3, active: 3 }],
      [{ next: true, matchCase: true }, { matches: 1, active: 1 }], // rebuilt: the flag changed
    ];
    for (const [opts, want] of steps) assert.deepEqual(p.find("alpha", opts), want, JSON.stringify(opts));
    assert.deepEqual(p.find("Alpha", { matchCase: true }), { matches: 1, active: 1 });
    const r = p.selection.ranges[0];
    assert.deepEqual([r.startContainer.data, r.startOffset, r.endOffset], ["Alpha beta ALPHA", 0, 5]);
    assert.deepEqual(shown.scrolled.at(-1), { block: "center", inline: "nearest" });
  });

  test("empty text, no match and stopFind clear the selection", () => {
    const { p } = findPage();
    const cases = [["", {}], ["gamma", {}]];
    for (const [q, opts] of cases) {
      p.find("beta");
      assert.equal(p.selection.ranges.length, 1);
      assert.deepEqual(p.find(q, opts), { matches: 0, active: 0 });
      assert.equal(p.selection.ranges.length, 0);
    }
    p.find("beta");
    p.eval("__wexa.stopFind()");
    assert.equal(p.selection.ranges.length, 0);
    // The state is gone: "next" starts over.
    assert.deepEqual(p.find("alpha", { next: true }), { matches: 3, active: 1 });
  });

  test("with custom highlights the matches are highlighted, not selected", () => {
    const { p } = findPage({ highlights: true });
    p.find("alpha");
    p.find("alpha", { next: true });
    const hl = p.context.CSS.highlights;
    assert.equal(hl.get("wexa-find").ranges.length, 3);
    assert.equal(hl.get("wexa-find-active").ranges[0], hl.get("wexa-find").ranges[1]);
    assert.equal(p.selection.ranges.length, 0);
    assert.match(p.document.adoptedStyleSheets[0].text, /::highlight\(wexa-find-active\)\{background-color:#ff9632;color:#000\}/);
    p.eval("__wexa.stopFind()");
    assert.equal(hl.size, 0);
  });
});
