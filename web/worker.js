// The playground's worker: the WebAssembly module (playground.cpp) runs
// here, so that the page never waits for an effect. Every message from the
// page has a `type` and an `id`; every answer repeats the id. A banded
// effect runs in bands of rows, with a `progress` message after each.
'use strict';
importScripts('playground.js');

const ready = createPlayground();
const kBandRows = 32;

function text(m, pointer) {
  return m.UTF8ToString(pointer);
}

// Calls an export with its string arguments copied into the module's
// memory, and reads its JSON answer.
function call(m, name, ...args) {
  const held = [];
  const pass = args.map(a => {
    if (typeof a !== 'string') return a;
    const p = m.allocateUTF8(a);
    held.push(p);
    return p;
  });
  try {
    return JSON.parse(text(m, m['_' + name](...pass)));
  } finally {
    for (const p of held) m._free(p);
  }
}

function picture(m, pointer, width, height) {
  return new Uint8Array(m.HEAPU8.subarray(pointer, pointer + width * height * 4));
}

const handlers = {
  tables(m) {
    return {tables: JSON.parse(text(m, m._pfx_tables()))};
  },
  // One of fxhost demo's pictures into a slot; the page gets its pixels.
  builtin(m, {slot, kind, width, height}) {
    const k = m.allocateUTF8(kind);
    const p = m._pfx_builtin(slot, k, width, height);
    m._free(k);
    if (!p) return {error: `no room for a ${width}x${height} picture`};
    return {width, height, rgba: picture(m, p, width, height)};
  },
  picture(m, {slot, width, height, rgba}) {
    const p = m._pfx_picture(slot, width, height);
    if (!p) return {error: `a picture of ${width}x${height} pixels: the effects take 1 to 32767 in each direction`};
    m.HEAPU8.set(rgba, p);
    return {};
  },
  check(m, {values}) {
    return call(m, 'pfx_check', values);
  },
  equivalents(m, {effect, values, source, output, frames}) {
    return call(m, 'pfx_equivalents', effect, values, source, output, frames);
  },
  run(m, {id, effect, values, frame}) {
    const started = call(m, 'pfx_prepare', effect, values, frame);
    if (!started.ok) return started;
    const rows = started.banded ? kBandRows : started.height;
    for (let first = 0; first < started.height; first += rows) {
      const done = call(m, 'pfx_process', first, Math.min(rows, started.height - first));
      if (!done.ok) return done;
      self.postMessage({type: 'progress', id, done: Math.min(first + rows, started.height), total: started.height});
    }
    const p = m._pfx_result();
    return {ok: true, warnings: started.warnings, rgba: p};
  },
};

self.onmessage = async event => {
  const m = await ready;
  const message = event.data;
  let answer;
  try {
    answer = handlers[message.type](m, message);
    if (message.type === 'run' && answer.ok) {
      const {width, height} = message;
      answer.rgba = picture(m, answer.rgba, width, height);
    }
  } catch (e) {
    answer = {ok: false, error: `internal error: ${e}`};
  }
  const transfer = answer.rgba ? [answer.rgba.buffer] : [];
  self.postMessage({type: message.type, id: message.id, ...answer}, transfer);
};
