"use strict";
// The Wexa bridge. Runs at the start of every main-frame document as the body
// of (function(__WEXA_CONFIG__){ ... })(config), before any script of the
// page. It installs `wexa` (calls, channels, events, window controls) and
// `__wexa` (the host's entry point) on the global object, and posts the
// page's messages to the host, each prefixed with the window's secret.
//
// Keep this file ASCII-only: the build embeds it as a C++ string.

var root = typeof window !== "undefined" ? window : globalThis;
var doc = root.document;

// Once per document.
if ("__wexa" in root) return;

// The built-ins used once the page's own scripts run, taken now: page script
// can replace the originals (a method on a prototype, a global) and would
// then see what the bridge hands them, the secret above all. `uncurry(f)`
// makes f callable as g(thisArg, ...args) through bound functions, which
// look nothing up when called.
var uncurry = Function.prototype.bind.bind(Function.prototype.call);
var callFunction = uncurry(Function.prototype.call); // (f, thisArg, ...args)
var jsonStringify = JSON.stringify;
var toString = String;
var isArray = Array.isArray;
var arrayFrom = Array.from;
var arraySlice = uncurry(Array.prototype.slice);
var arrayPush = uncurry(Array.prototype.push);
var arrayShift = uncurry(Array.prototype.shift);
var arrayIndexOf = uncurry(Array.prototype.indexOf);
var MapType = Map;
var mapGet = uncurry(Map.prototype.get);
var mapSet = uncurry(Map.prototype.set);
var mapDelete = uncurry(Map.prototype.delete);
var SetType = Set;
var setAdd = uncurry(Set.prototype.add);
var setDelete = uncurry(Set.prototype.delete);
var setSize = uncurry(Object.getOwnPropertyDescriptor(Set.prototype, "size").get);
var WeakMapType = WeakMap;
var weakMapGet = uncurry(WeakMap.prototype.get);
var weakMapSet = uncurry(WeakMap.prototype.set);
var PromiseType = Promise;
var promiseResolve = Promise.resolve.bind(Promise);
var objectCreate = Object.create;
var objectFreeze = Object.freeze;
var defineProperty = Object.defineProperty;
var asyncIterator = Symbol.asyncIterator;
var later = typeof root.setTimeout === "function" ? uncurry(root.setTimeout, root) : null;

var config = __WEXA_CONFIG__ || {};
var secret = toString(config.secret);

// The message port: the WebKit handler named "wexa", else WebView2's. The
// posting functions are bound to their port now, so that no later lookup
// (of the port's methods or of Function.prototype.call) can hand the secret
// to page script.
var postText = null;
var postWithObjects = null;
(function findPort() {
  var handlers = root.webkit && root.webkit.messageHandlers;
  var handler = handlers && handlers.wexa;
  if (handler && typeof handler.postMessage === "function") {
    postText = uncurry(handler.postMessage, handler);
    return;
  }
  var webview = root.chrome && root.chrome.webview;
  if (webview && typeof webview.postMessage === "function") {
    postText = uncurry(webview.postMessage, webview);
    if (typeof webview.postMessageWithAdditionalObjects === "function") {
      postWithObjects = uncurry(webview.postMessageWithAdditionalObjects, webview);
    }
  }
})();
if (!postText) return;

function send(text) { postText(secret + text); }

// For messages whose delivery nobody waits for.
function sendQuietly(text) {
  try { send(text); } catch (e) { /* nothing to report to */ }
}

// Errors of page callbacks must not break the dispatch loop; they surface
// on their own, from a fresh task.
function rethrowLater(err) {
  if (later) later(function () { throw err; }, 0);
}

var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
var tokenJSON = jsonStringify(token);

class CallError extends Error {
  constructor(method, message) {
    super(message);
    this.name = "CallError";
    this.method = method;
  }
}

// ---------------------------------------------------------------------------
// Runtime: calls, events, channels.

var nextCallId = 0;
var pending = new MapType(); // call id -> {method, resolve, reject, channels}
var listeners = new MapType(); // event name -> Set of wrapped listeners
var channelsById = new MapType(); // channel id -> record
var nextChannelId = 0;
var records = new WeakMapType(); // channel object -> record

var CHANNEL_REUSE = "wexa: a channel can be passed to one call, before it is closed";

function call(method) {
  var args = arraySlice(arguments, 1);
  return new PromiseType(function (resolve, reject) {
    var id = ++nextCallId;
    var passed = [];
    for (var i = 0; i < args.length; i++) {
      var rec = weakMapGet(records, args[i]);
      if (!rec) continue;
      if (rec.id !== 0 || rec.closed) {
        forgetChannels(passed);
        reject(new Error(CHANNEL_REUSE));
        return;
      }
      rec.id = ++nextChannelId;
      mapSet(channelsById, rec.id, rec);
      arrayPush(passed, rec);
    }
    var name = toString(method);
    mapSet(pending, id, { method: name, resolve: resolve, reject: reject, channels: passed });
    try {
      send('{"t":"call","id":' + id + ',"k":' + tokenJSON + ',"m":' + jsonStringify(name) +
        ',"a":' + jsonStringify(args) + "}");
    } catch (err) {
      mapDelete(pending, id);
      forgetChannels(passed);
      reject(err);
    }
  });
}

// Undoes the registration of channels whose call never reached the host;
// they can be passed to another call.
function forgetChannels(recs) {
  for (var i = 0; i < recs.length; i++) {
    if (mapGet(channelsById, recs[i].id) === recs[i]) mapDelete(channelsById, recs[i].id);
    recs[i].id = 0;
  }
}

function on(name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  var key = toString(name);
  var wrapped = function (payload) { listener(payload); };
  var set = mapGet(listeners, key);
  if (!set) {
    set = new SetType();
    mapSet(listeners, key, set);
  }
  setAdd(set, wrapped);
  var removed = false;
  return function off() {
    if (removed) return;
    removed = true;
    var current = mapGet(listeners, key);
    if (!current) return;
    setDelete(current, wrapped);
    if (setSize(current) === 0) mapDelete(listeners, key);
  };
}

function once(name, listener) {
  if (typeof listener !== "function") throw new TypeError("listener must be a function");
  var off = on(name, function (payload) {
    off();
    listener(payload);
  });
  return off;
}

function dispatchEvent(name, payload) {
  var set = mapGet(listeners, name);
  if (!set) return;
  var list = arrayFrom(set);
  for (var i = 0; i < list.length; i++) {
    try { list[i](payload); } catch (err) { rethrowLater(err); }
  }
}

function receiveOne(msg) {
  if (!msg || typeof msg !== "object") return;
  switch (msg.t) {
    case "event":
      dispatchEvent(msg.n, msg.p);
      return;
    case "chan": {
      if (msg.k !== token) return;
      var rec = mapGet(channelsById, msg.c);
      if (!rec) return;
      if (msg.end) endChannel(rec);
      else pushValue(rec, msg.p, msg.a === 1);
      return;
    }
    case "reply": {
      if (msg.k !== token) return;
      var entry = mapGet(pending, msg.id);
      if (!entry) return;
      mapDelete(pending, msg.id);
      for (var i = 0; i < entry.channels.length; i++) endChannel(entry.channels[i]);
      if (msg.ok === true) entry.resolve(msg.v);
      else entry.reject(new CallError(entry.method, msg.e == null ? "unknown error" : toString(msg.e)));
      return;
    }
  }
}

function receive(batch) {
  if (isArray(batch)) {
    for (var i = 0; i < batch.length; i++) receiveOne(batch[i]);
  } else {
    receiveOne(batch);
  }
}

// Channels. A record holds the page side of one channel: its id (0 until it
// is passed to a call), the number of data messages seen, values waiting
// for a consumer with the message number to acknowledge (0 for none), and
// the iterations waiting for a value.

function channel(consumer) {
  var rec = {
    id: 0,
    closed: false,
    seq: 0,
    buffer: [],
    waiting: [],
    onmessage: null,
    onclose: null,
    object: null,
  };
  var obj = objectCreate(Object.prototype, {
    onmessage: {
      enumerable: true,
      get: function () { return rec.onmessage; },
      set: function (fn) {
        rec.onmessage = typeof fn === "function" ? fn : null;
        drainToConsumer(rec);
      },
    },
    onclose: {
      enumerable: true,
      get: function () { return rec.onclose; },
      set: function (fn) { rec.onclose = typeof fn === "function" ? fn : null; },
    },
    closed: { enumerable: true, get: function () { return rec.closed; } },
    close: { value: function close() { closeChannel(rec); } },
    toJSON: { value: function toJSON() { return rec.id; } },
  });
  defineProperty(obj, asyncIterator, { value: function () { return iterate(rec); } });
  rec.object = obj;
  weakMapSet(records, obj, rec);
  objectFreeze(obj);
  if (typeof consumer === "function") obj.onmessage = consumer;
  return obj;
}

function sendAck(rec, n) {
  sendQuietly('{"t":"chan-ack","c":' + rec.id + ',"k":' + tokenJSON + ',"n":' + n + "}");
}

function handToConsumer(rec, value, ack) {
  try { callFunction(rec.onmessage, rec.object, value); } catch (err) { rethrowLater(err); }
  if (ack) sendAck(rec, ack);
}

function pushValue(rec, value, askAck) {
  rec.seq++;
  var ack = askAck ? rec.seq : 0;
  if (rec.onmessage) {
    handToConsumer(rec, value, ack);
  } else if (rec.waiting.length > 0) {
    arrayShift(rec.waiting)({ value: value, done: false });
    if (ack) sendAck(rec, ack);
  } else {
    arrayPush(rec.buffer, { value: value, ack: ack });
  }
}

function drainToConsumer(rec) {
  while (rec.onmessage && rec.buffer.length > 0) {
    var item = arrayShift(rec.buffer);
    handToConsumer(rec, item.value, item.ack);
  }
}

function endWaiting(rec) {
  var waiting = rec.waiting;
  rec.waiting = [];
  for (var i = 0; i < waiting.length; i++) waiting[i]({ value: undefined, done: true });
}

function unregister(rec) {
  if (rec.id !== 0 && mapGet(channelsById, rec.id) === rec) mapDelete(channelsById, rec.id);
}

function finish(rec) {
  if (!rec.onclose) return;
  try { callFunction(rec.onclose, rec.object); } catch (err) { rethrowLater(err); }
}

// End from the host (an end message or the reply of the call).
function endChannel(rec) {
  if (rec.closed) return;
  rec.closed = true;
  unregister(rec);
  if (rec.buffer.length === 0) endWaiting(rec);
  finish(rec);
}

// Close from the page.
function closeChannel(rec) {
  if (rec.closed) return;
  rec.closed = true;
  rec.buffer = [];
  if (rec.id !== 0) sendQuietly('{"t":"chan-close","c":' + rec.id + ',"k":' + tokenJSON + "}");
  unregister(rec);
  endWaiting(rec);
  finish(rec);
}

function iterate(rec) {
  var it = {
    next: function () {
      if (rec.buffer.length > 0) {
        var item = arrayShift(rec.buffer);
        if (item.ack) sendAck(rec, item.ack);
        return promiseResolve({ value: item.value, done: false });
      }
      if (rec.closed) return promiseResolve({ value: undefined, done: true });
      return new PromiseType(function (resolve) { arrayPush(rec.waiting, resolve); });
    },
    return: function (value) {
      closeChannel(rec);
      return promiseResolve({ value: value, done: true });
    },
  };
  defineProperty(it, asyncIterator, { value: function () { return it; } });
  return it;
}

// ---------------------------------------------------------------------------
// Style sheets of the bridge: a constructed sheet in the document's adopted
// sheets where supported, else a style element (added once the document has
// a root element). Returns a function that replaces the sheet's text.

function styleSheet() {
  if (!doc) return function () {};
  try {
    if (typeof root.CSSStyleSheet === "function" && "adoptedStyleSheets" in doc &&
        typeof root.CSSStyleSheet.prototype.replaceSync === "function") {
      var sheet = new root.CSSStyleSheet();
      doc.adoptedStyleSheets = Array.from(doc.adoptedStyleSheets).concat([sheet]);
      return function (text) { sheet.replaceSync(text); };
    }
  } catch (e) { /* fall back to an element */ }
  var el = null;
  var text = "";
  function attach() {
    if (el) return;
    var parent = doc.head || doc.documentElement;
    if (!parent) return;
    el = doc.createElement("style");
    el.textContent = text;
    parent.appendChild(el);
  }
  if (!doc.documentElement) doc.addEventListener("DOMContentLoaded", attach, { once: true });
  else attach();
  return function (t) {
    text = t;
    if (el) el.textContent = t;
  };
}

function cssPixels(v) {
  var n = Number(v);
  return (isFinite(n) ? String(n) : "0") + "px";
}

var setTitleBarRule = null;
on("wexa:title-bar", function (p) {
  if (!p || typeof p !== "object") return;
  if (!setTitleBarRule) setTitleBarRule = styleSheet();
  setTitleBarRule(":root{--wexa-titlebar-height:" + cssPixels(p.height) +
    ";--wexa-titlebar-inset-left:" + cssPixels(p.left) +
    ";--wexa-titlebar-inset-right:" + cssPixels(p.right) + "}");
});

// ---------------------------------------------------------------------------
// Find in page.

var SKIPPED_TAGS = { SCRIPT: true, STYLE: true, NOSCRIPT: true, TEMPLATE: true, TEXTAREA: true };
var SHOW_ELEMENT_AND_TEXT = 0x1 | 0x4;
var FILTER_ACCEPT = 1;
var FILTER_REJECT = 2;
var FILTER_SKIP = 3;

var search = null; // {text, matchCase, ranges, active}
var selectionUsed = false;
var setHighlightRule = null;

function collectRanges(text, matchCase) {
  var body = doc && doc.body;
  if (!text || !body) return [];
  var needle = matchCase ? text : text.toLowerCase();
  var walker = doc.createTreeWalker(body, SHOW_ELEMENT_AND_TEXT, {
    acceptNode: function (node) {
      if (node.nodeType === 1) return SKIPPED_TAGS[node.tagName] ? FILTER_REJECT : FILTER_SKIP;
      var parent = node.parentElement;
      return parent && parent.getClientRects().length > 0 ? FILTER_ACCEPT : FILTER_SKIP;
    },
  });
  var ranges = [];
  for (var node = walker.nextNode(); node; node = walker.nextNode()) {
    var data = node.data;
    var hay = matchCase ? data : data.toLowerCase();
    for (var at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
      var range = doc.createRange();
      range.setStart(node, Math.min(at, data.length));
      range.setEnd(node, Math.min(at + needle.length, data.length));
      ranges.push(range);
    }
  }
  return ranges;
}

function highlightsSupported() {
  return typeof root.CSS !== "undefined" && root.CSS && root.CSS.highlights &&
    typeof root.Highlight === "function";
}

function stopFind() {
  if (selectionUsed) {
    var sel = root.getSelection && root.getSelection();
    if (sel) sel.removeAllRanges();
    selectionUsed = false;
  }
  if (highlightsSupported()) {
    root.CSS.highlights.delete("wexa-find");
    root.CSS.highlights.delete("wexa-find-active");
  }
  search = null;
}

function find(text, options) {
  var opts = options || {};
  var query = text == null ? "" : String(text);
  var matchCase = !!opts.matchCase;
  var backward = !!opts.backward;
  if (!(opts.next && search && search.text === query && search.matchCase === matchCase)) {
    search = { text: query, matchCase: matchCase, ranges: collectRanges(query, matchCase), active: -1 };
  }
  var count = search.ranges.length;
  if (count === 0) {
    stopFind();
    return { matches: 0, active: 0 };
  }
  if (search.active === -1) search.active = backward ? count - 1 : 0;
  else search.active = (search.active + (backward ? count - 1 : 1)) % count;
  var active = search.ranges[search.active];

  if (highlightsSupported()) {
    if (!setHighlightRule) {
      setHighlightRule = styleSheet();
      setHighlightRule("::highlight(wexa-find){background-color:#fdeb62;color:#000}" +
        "::highlight(wexa-find-active){background-color:#ff9632;color:#000}");
    }
    var all = new root.Highlight();
    for (var i = 0; i < count; i++) all.add(search.ranges[i]);
    root.CSS.highlights.set("wexa-find", all);
    root.CSS.highlights.set("wexa-find-active", new root.Highlight(active));
  } else {
    var sel = root.getSelection && root.getSelection();
    if (sel) {
      sel.removeAllRanges();
      sel.addRange(active);
      selectionUsed = true;
    }
  }

  var el = active.startContainer && active.startContainer.parentElement;
  if (el && typeof el.scrollIntoView === "function") el.scrollIntoView({ block: "center", inline: "nearest" });
  return { matches: count, active: search.active + 1 };
}

// ---------------------------------------------------------------------------
// The page API.

function windowCall(name) {
  return function () { return call("wexa:window." + name); };
}

var api = Object.freeze({
  call: call,
  channel: channel,
  on: on,
  once: once,
  platform: config.platform,
  windowId: config.windowId,
  version: config.version,
  window: Object.freeze({
    minimize: windowCall("Minimize"),
    maximize: windowCall("Maximize"),
    unmaximize: windowCall("Unmaximize"),
    toggleMaximize: windowCall("ToggleMaximize"),
    isMaximized: windowCall("IsMaximized"),
    toggleFullScreen: windowCall("ToggleFullScreen"),
    close: windowCall("Close"),
    setTitle: function (title) { return call("wexa:window.SetTitle", title); },
  }),
});

Object.defineProperty(root, "wexa", { value: api, enumerable: true, writable: false, configurable: false });
Object.defineProperty(root, "__wexa", {
  value: Object.freeze({ receive: receive, find: find, stopFind: stopFind }),
  enumerable: false,
  writable: false,
  configurable: false,
});

// ---------------------------------------------------------------------------
// Document readiness.

if (doc) {
  if (doc.readyState !== "loading") sendQuietly('{"t":"dom-ready"}');
  else doc.addEventListener("DOMContentLoaded", function () { sendQuietly('{"t":"dom-ready"}'); }, { once: true });
}

// ---------------------------------------------------------------------------
// Drag regions: a primary press on an element of a "drag" region moves the
// window (or, on the second press, acts as a title-bar double click).

var INTERACTIVE = 'input,textarea,select,button,a[href],summary,label,' +
  '[contenteditable]:not([contenteditable="false"]),video[controls],audio[controls]';
var legacyRegion = null;

function regionOf(el) {
  var own = root.getComputedStyle(el).getPropertyValue("--app-region").trim();
  if (own) return own;
  if (legacyRegion === null) {
    legacyRegion = !!(root.CSS && typeof root.CSS.supports === "function" &&
      root.CSS.supports("-webkit-app-region", "drag"));
  }
  if (!legacyRegion) return "";
  for (var node = el; node && node.nodeType === 1; node = node.parentElement) {
    var v = root.getComputedStyle(node).getPropertyValue("-webkit-app-region").trim();
    if (v === "drag" || v === "no-drag") return v;
  }
  return "";
}

root.addEventListener("mousedown", function (e) {
  var target = e.target;
  if (e.button !== 0 || !target || target.nodeType !== 1) return;
  if (regionOf(target) !== "drag" || target.closest(INTERACTIVE)) return;
  e.preventDefault();
  sendQuietly(e.detail === 2 ? '{"t":"dblclick"}' : '{"t":"drag"}');
}, true);

// ---------------------------------------------------------------------------
// File drops from outside the page go to the host, which reads their paths.

var internalDrag = false;

function carriesFiles(e) {
  var types = e.dataTransfer && e.dataTransfer.types;
  if (!types) return false;
  if (typeof types.contains === "function") return types.contains("Files");
  return arrayIndexOf(types, "Files") >= 0;
}

root.addEventListener("dragstart", function () { internalDrag = true; }, true);
root.addEventListener("dragend", function () { internalDrag = false; }, true);

function keepDropInPage(e) {
  if (!internalDrag && !e.defaultPrevented && carriesFiles(e)) e.preventDefault();
}
root.addEventListener("dragover", keepDropInPage, false);
root.addEventListener("drop", keepDropInPage, false);

root.addEventListener("drop", function (e) {
  if (internalDrag) return;
  var files = e.dataTransfer && e.dataTransfer.files;
  if (!files || files.length === 0) return;
  var text = secret + '{"t":"drop","x":' + Math.round(e.clientX) + ',"y":' + Math.round(e.clientY) + "}";
  try {
    if (postWithObjects) postWithObjects(text, arraySlice(files));
    else postText(text);
  } catch (err) {
    try { postText(text); } catch (err2) { /* dropped */ }
  }
}, true);
