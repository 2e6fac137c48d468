// The playground's page: controls made from the effects' tables (as the
// WebAssembly module hands them over, the very tables of fxhost's
// options), the pictures, and the commands that give the same bytes. The
// effects run in the worker (worker.js); the page only shows.
'use strict';

const $ = id => document.getElementById(id);
const kBuiltinSize = {width: 640, height: 400};
// Which of fxhost demo's pictures stands in for a file row, and its file's
// name there.
const kBuiltinOfRow = {map: 'height-map', foreground: 'foreground', alpha: 'matte'};

// --- the worker ---------------------------------------------------------------

const worker = new Worker('worker.js');
let nextId = 1;
const pending = new Map();
worker.onmessage = event => {
  const m = event.data;
  const p = pending.get(m.id);
  if (!p) return;
  if (m.type === 'progress') {
    if (p.progress) p.progress(m.done, m.total);
    return;
  }
  pending.delete(m.id);
  p.resolve(m);
};
function ask(type, data = {}, progress = null, transfer = []) {
  const id = nextId++;
  return new Promise(resolve => {
    pending.set(id, {resolve, progress});
    worker.postMessage({type, id, ...data}, transfer);
  });
}

// --- the state of the page ---------------------------------------------------------

const state = {
  tables: [],
  effect: null,            // the table of the chosen effect
  source: null,            // {name, width, height, rgba, exact}
  inputs: new Map(),       // row name -> {name, width, height, rgba, kind}
  result: null,            // {width, height, rgba} of the last run
  values: '',              // the encoded values of the last run
  faults: [],
  frame: 0,                // formulatint: the frame the last run was
  running: false,
  again: false,            // a change came while running
  playing: false,
  error: '',
  equivalents: null,
  equivalentsOf: null,     // the encoded values the commands shown are of
};

function setState(s) {
  document.body.dataset.state = s;
}

// --- values ------------------------------------------------------------------------

// The text a row's control holds, as the user would write it on fxhost's
// command line, and whether the row is given (its default otherwise).
function rowValue(row) {
  const el = $('param-' + row.name);
  switch (row.kind) {
    case 'flag': return {given: el.checked, text: ''};
    case 'file': {
      const input = state.inputs.get(row.name);
      return {given: el.value !== 'none' && !!input, text: input ? input.name : ''};
    }
    default: {
      const text = el.value;
      const given = row.required || (row.fallback === null ? text !== '' : text !== row.fallback);
      return {given, text};
    }
  }
}

// One record per row, each ended by '\x1e': '=' and the text for a row
// given, nothing for one left at its default (playground.cpp reads them).
function encodedValues() {
  return state.effect.params.map(row => {
    const v = rowValue(row);
    return (v.given ? '=' + v.text : '') + '\x1e';
  }).join('');
}

// --- controls made from the table ---------------------------------------------------

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-') || k.startsWith('aria-') || k === 'for' || k === 'role') e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
}

function control(row) {
  const id = 'param-' + row.name;
  const helpId = id + '-help';
  const wrap = element('div', {class: 'control', 'data-row': row.name});
  const label = element('label', {for: id}, row.name);
  const help = element('p', {class: 'help', id: helpId}, row.optionHelp);
  const inputs = element('div', {class: 'inputs'});
  const fallback = row.fallback === null ? '' : row.fallback;
  let input;
  switch (row.kind) {
    case 'int': {
      input = element('input', {type: 'number', id, min: row.min, max: row.max, step: 1, value: fallback,
        'aria-describedby': helpId});
      const slider = element('input', {type: 'range', min: row.min, max: row.max, step: 1, value: fallback,
        'aria-label': `${row.name}, slider`, 'aria-describedby': helpId});
      slider.addEventListener('input', () => { input.value = slider.value; changed(); });
      input.addEventListener('input', () => { slider.value = input.value; });
      inputs.append(input, slider);
      break;
    }
    case 'float':
      // A text, not a number field: the value travels exactly as written.
      input = element('input', {type: 'text', id, inputMode: 'decimal', value: fallback, spellcheck: false,
        'aria-describedby': helpId});
      inputs.append(input);
      break;
    case 'flag':
      input = element('input', {type: 'checkbox', id, 'aria-describedby': helpId});
      wrap.append(element('div', {class: 'inputs'}, input, label), help);
      input.addEventListener('change', changed);
      return wrap;
    case 'colour': {
      input = element('input', {type: 'text', id, value: fallback, spellcheck: false, 'aria-describedby': helpId,
        placeholder: row.fallback === null ? 'none' : ''});
      const picker = element('input', {type: 'color', value: row.fallbackHex || '#000000',
        'aria-label': `${row.name}, colour picker`});
      picker.addEventListener('input', () => { input.value = picker.value; changed(); });
      // The picker follows a colour typed as R,G,B or #rrggbb.
      input.addEventListener('input', () => {
        const m = /^\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*$/.exec(input.value);
        if (m && m.slice(1).every(c => Number(c) <= 255))
          picker.value = '#' + m.slice(1).map(c => Number(c).toString(16).padStart(2, '0')).join('');
        else if (/^#[0-9a-fA-F]{6}$/.test(input.value)) picker.value = input.value.toLowerCase();
      });
      inputs.append(input, picker);
      break;
    }
    case 'text':
      input = element('textarea', {id, rows: 2, spellcheck: false, value: fallback, 'aria-describedby': helpId});
      input.value = fallback;
      inputs.append(input);
      break;
    case 'choice': {
      input = element('select', {id, 'aria-describedby': helpId});
      for (const c of row.choices)
        input.append(element('option', {value: c.name, selected: c.name === row.fallback}, `${c.name}: ${c.help}`));
      inputs.append(input);
      break;
    }
    case 'file': {
      input = element('select', {id, 'aria-describedby': helpId});
      const builtin = kBuiltinOfRow[row.name] || (row.grey ? 'height-map' : 'foreground');
      input.append(element('option', {value: 'builtin'}, `the built-in ${builtin}`));
      if (!row.required) input.append(element('option', {value: 'none'}, 'none'));
      input.append(element('option', {value: 'file'}, 'a picture file…'));
      input.value = row.required ? 'builtin' : 'none';
      const file = element('input', {type: 'file', id: id + '-file', accept: 'image/*', hidden: true,
        'aria-label': `${row.name}: the picture file`});
      input.addEventListener('change', async () => {
        file.hidden = input.value !== 'file';
        if (input.value === 'builtin') await takeBuiltin(row, builtin);
        if (input.value === 'none') state.inputs.delete(row.name);
        changed();
      });
      file.addEventListener('change', async () => {
        if (!file.files[0]) return;
        const p = await readPicture(file.files[0]);
        state.inputs.set(row.name, p);
        const answer = await ask('picture', {slot: slotOf(row), width: p.width, height: p.height, rgba: p.rgba});
        if (answer.error) showError(answer.error);
        changed();
      });
      inputs.append(input, file);
      if (row.required) takeBuiltin(row, builtin).then(changed);
      break;
    }
    default:
      input = element('input', {type: 'text', id, value: fallback, 'aria-describedby': helpId});
      inputs.append(input);
  }
  if (row.kind !== 'file') input.addEventListener('input', changed);
  if (row.kind === 'choice') input.addEventListener('change', changed);
  wrap.append(label, inputs, help);
  return wrap;
}

function slotOf(row) {
  return 1 + state.effect.params.indexOf(row);
}

async function takeBuiltin(row, kind) {
  const {width, height} = state.source || kBuiltinSize;
  const answer = await ask('builtin', {slot: slotOf(row), kind, width, height});
  if (answer.error) return showError(answer.error);
  state.inputs.set(row.name, {name: kind + '.png', width, height, rgba: answer.rgba, kind});
}

function chooseEffect(name) {
  state.effect = state.tables.find(e => e.name === name);
  state.frame = 0;
  state.inputs.clear();
  $('description').textContent = state.effect.description;
  const controls = $('controls');
  controls.replaceChildren();
  for (const row of state.effect.params) controls.append(control(row));
  $('play').hidden = !state.effect.inOrder;
  $('faults').replaceChildren();
  changed();
}

// --- pictures ---------------------------------------------------------------------

// The pixels of a picture file: a PNG that png.js reads, exactly as fxhost
// reads it; anything else as the browser decodes it, which another
// program's decoder may not match (the note says so).
async function readPicture(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  try {
    const parts = png.parts(bytes);
    const stream = new Blob([parts.idat]).stream().pipeThrough(new DecompressionStream('deflate'));
    const inflated = new Uint8Array(await new Response(stream).arrayBuffer());
    const p = png.pixels(parts, inflated);
    return {name: file.name, width: p.width, height: p.height, rgba: p.rgba, exact: true};
  } catch (e) {
    const bitmap = await createImageBitmap(file, {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return {name: file.name, width: bitmap.width, height: bitmap.height, rgba: new Uint8Array(data.buffer),
      exact: false};
  }
}

function draw(canvas, p) {
  canvas.width = p.width;
  canvas.height = p.height;
  const pixels = new Uint8ClampedArray(p.rgba.length);
  pixels.set(p.rgba);
  for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
  canvas.getContext('2d').putImageData(new ImageData(pixels, p.width, p.height), 0, 0);
}

async function setSource(p) {
  const answer = await ask('picture', {slot: 0, width: p.width, height: p.height, rgba: p.rgba});
  if (answer.error) return showError(answer.error);
  state.source = p;
  state.frame = 0;
  draw($('before'), p);
  $('source-name').textContent = `${p.name}, ${p.width}×${p.height} pixels`;
  const notes = [];
  if (!p.exact)
    notes.push('This picture was decoded by the browser, not read as fxhost reads PNG files: for the commands ' +
      'below, download it as PNG and give them that file.');
  let alpha = false;
  for (let i = 3; i < p.rgba.length && !alpha; i += 4) alpha = p.rgba[i] !== 255;
  if (alpha)
    notes.push('The picture has an alpha channel; the effects take colour without alpha, so it is left out, ' +
      'as fxhost leaves it out.');
  const note = $('source-note');
  note.hidden = notes.length === 0;
  note.textContent = notes.join(' ');
  // The built-in files of the rows follow the source's size.
  if (state.effect)
    for (const row of state.effect.params) {
      const input = state.inputs.get(row.name);
      if (input && input.kind) await takeBuiltin(row, input.kind);
    }
  changed();
}

async function builtinSource() {
  const {width, height} = kBuiltinSize;
  const answer = await ask('builtin', {slot: 0, kind: 'source', width, height});
  await setSource({name: 'source.png', width, height, rgba: answer.rgba, exact: true});
}

function resultPng(p) {
  return png.encode(p.rgba, p.width, p.height);
}

function download(name, p) {
  const blob = new Blob([resultPng(p)], {type: 'image/png'});
  const a = element('a', {href: URL.createObjectURL(blob), download: name});
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// --- runs ---------------------------------------------------------------------------

function showError(message) {
  state.error = message;
  $('status').replaceChildren(element('span', {class: 'error'}, 'Not run: ' + message));
}

function outputName() {
  return state.effect.name + '.png';
}

let changeTimer = null;
function changed() {
  state.frame = 0;
  if (state.effect && state.effect.name === 'formulatint') checkTexts();
  clearTimeout(changeTimer);
  changeTimer = setTimeout(() => {
    changeTimer = null;
    runFrame(0);
  }, 100);
}

// formulatint's faults as the user types, each under its text with its
// line and column, the text's field marked (in words and by its frame,
// never by colour alone).
async function checkTexts() {
  const values = encodedValues();
  const answer = await ask('check', {values});
  if (values !== encodedValues()) return;  // typed on since
  const box = $('faults');
  box.replaceChildren();
  for (const row of state.effect.params)
    if (row.kind === 'text') $('param-' + row.name).removeAttribute('aria-invalid');
  if (!answer.ok) {
    state.faults = [];
    box.append(element('div', {class: 'fault'}, answer.error));
    return;
  }
  state.faults = answer.faults;
  for (const f of answer.faults) {
    const rows = f.rows.join(' and ');
    const go = element('button', {type: 'button'}, `Go to ${f.rows[0]}, line ${f.line}, column ${f.column}`);
    go.addEventListener('click', () => goTo($('param-' + f.rows[0]), f.line, f.column));
    box.append(element('div', {class: 'fault', 'data-rows': f.rows.join(','), 'data-line': f.line,
      'data-column': f.column, 'data-kind': f.kind},
      element('span', {class: 'where'}, `Fault in ${rows}, line ${f.line}, column ${f.column}: `),
      element('pre', {}, f.message), go));
    for (const r of f.rows) $('param-' + r).setAttribute('aria-invalid', 'true');
  }
  if (answer.faults.length === 0) box.append(element('p', {class: 'note'}, 'The texts have no faults.'));
}

// Puts the caret at a line and column (in characters) of a text field.
function goTo(field, line, column) {
  const lines = field.value.split('\n');
  let at = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
  const chars = Array.from(lines[line - 1] || '');
  at += chars.slice(0, column - 1).join('').length;
  field.focus();
  field.setSelectionRange(at, at);
}

async function runFrame(frame) {
  if (!state.effect || !state.source) return;
  if (state.running) {
    state.again = true;
    return;
  }
  for (const row of state.effect.params)
    if (row.kind === 'file' && $('param-' + row.name).value !== 'none' && !state.inputs.get(row.name)) return;
  state.running = true;
  state.error = '';
  setState('busy');
  const values = encodedValues();
  const progress = $('progress');
  progress.removeAttribute('value');
  $('status').textContent = frame > 0 ? `Running frame ${frame}…` : 'Running…';
  const started = performance.now();
  const answer = await ask('run', {effect: state.effect.name, values, frame, width: state.source.width,
    height: state.source.height}, (done, total) => {
    progress.max = total;
    progress.value = done;
  });
  state.running = false;
  state.values = values;
  progress.max = 1;
  progress.value = 1;
  if (answer.ok) {
    state.result = {width: state.source.width, height: state.source.height, rgba: answer.rgba};
    state.frame = frame;
    draw($('after'), state.result);
    const ms = Math.round(performance.now() - started);
    $('status').textContent = `${state.effect.name}: done in ${ms} ms` +
      (state.effect.inOrder ? `, frame ${frame}` : '') +
      (answer.warnings && answer.warnings.length ? ` (run with ${answer.warnings.length} faults allowed)` : '');
    await showEquivalents(values);
  } else {
    // Nothing stale stays on show: no picture, no commands for values
    // that were not run.
    state.result = null;
    state.equivalents = null;
    state.equivalentsOf = values;
    showError(answer.error);
    const after = $('after');
    after.getContext('2d').clearRect(0, 0, after.width, after.height);
    for (const id of ['fxhost', 'python', 'frei0r']) $(id).textContent = '(not run: see above)';
    $('frei0r-note').textContent = '';
  }
  if (state.again && !state.playing) {
    state.again = false;
    return runFrame(0);
  }
  setState(state.error ? 'error' : 'ready');
}

async function showEquivalents(values) {
  const frames = state.effect.inOrder ? state.frame + 1 : 1;
  const answer = await ask('equivalents', {effect: state.effect.name, values, source: state.source.name,
    output: outputName(), frames});
  if (values !== state.values || (!answer.ok && answer.error)) return;  // a later run's will come
  state.equivalents = answer;
  state.equivalentsOf = values;
  $('fxhost').textContent = answer.fxhost;
  $('python').textContent = answer.python;
  $('frei0r').textContent = answer.frei0r || '(none)';
  const notes = [];
  if (!answer.frei0r)
    notes.push('mattemix is a frei0r mixer, which FFmpeg does not run: MLT and GStreamer run it as ' +
      'planefx_mattemix and planefx_mattemix_matte, with the parameters by name.');
  if (answer.frei0r && state.source.width % 16)
    notes.push('FFmpeg 5.1 lays out the rows of a picture whose width is not a multiple of 16 wrongly for ' +
      'frei0r: this one is ' + state.source.width + ' wide.');
  $('frei0r-note').textContent = notes.join(' ');
  // A download for each picture the commands read besides the source.
  const box = $('downloads');
  for (const old of box.querySelectorAll('[data-row-file]')) old.remove();
  for (const row of state.effect.params) {
    const p = state.inputs.get(row.name);
    if (!p || !rowValue(row).given) continue;
    const button = element('button', {type: 'button', 'data-row-file': row.name}, `Download ${p.name}`);
    button.addEventListener('click', () => download(p.name, p));
    box.append(button);
  }
}

async function play() {
  const frames = Math.max(1, Math.min(1000, parseInt($('play-frames').value, 10) || 1));
  state.playing = true;
  $('play-start').disabled = true;
  $('play-stop').disabled = false;
  for (let f = 0; f < frames && state.playing; f++) {
    $('play-frame').textContent = `frame ${f + 1} of ${frames}`;
    await runFrame(f);
    if (state.error) break;
  }
  state.playing = false;
  $('play-start').disabled = false;
  $('play-stop').disabled = true;
}

// --- start ---------------------------------------------------------------------------

async function start() {
  const answer = await ask('tables');
  state.tables = answer.tables;
  const box = $('effects');
  for (const e of state.tables) {
    const radio = element('input', {type: 'radio', name: 'effect', value: e.name, id: 'effect-' + e.name});
    radio.addEventListener('change', () => chooseEffect(e.name));
    box.append(element('label', {for: radio.id}, radio, ` ${e.name} `,
      element('span', {class: 'summary'}, `— ${e.summary}`)));
  }
  $('builtin-source').addEventListener('click', builtinSource);
  $('open-source').addEventListener('change', async () => {
    const f = $('open-source').files[0];
    if (f) await setSource(await readPicture(f));
  });
  $('download-result').addEventListener('click', () => state.result && download(outputName(), state.result));
  $('download-source').addEventListener('click', () => state.source && download(state.source.name, state.source));
  $('play-start').addEventListener('click', play);
  $('play-stop').addEventListener('click', () => { state.playing = false; });
  for (const b of document.querySelectorAll('[data-copy]'))
    b.addEventListener('click', () => navigator.clipboard.writeText($(b.dataset.copy).textContent));
  await builtinSource();
  const first = new URLSearchParams(location.search).get('effect') || state.tables[0].name;
  $('effect-' + first).checked = true;
  chooseEffect(first);
}

// For the tests and for whoever looks from the console: the last run's
// pixels and commands.
function base64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
window.playground = {
  state,
  // Whether the page shows the run of the values its controls hold, with
  // nothing left to do.
  settled() {
    return !!state.effect && changeTimer === null && !state.running && !state.playing &&
      state.values === encodedValues() && state.equivalentsOf === state.values;
  },
  result() {
    const r = state.result;
    if (!r) return null;
    return {width: r.width, height: r.height, rgba: base64(r.rgba), values: state.values, frame: state.frame};
  },
  // The PNG file that "Download the result" saves.
  resultFile() {
    const r = state.result;
    return r ? base64(resultPng(r)) : null;
  },
  // The PNG files of the run's pictures, by their names in the commands.
  files() {
    const out = {};
    const add = p => { out[p.name] = base64(png.encode(p.rgba, p.width, p.height)); };
    add(state.source);
    for (const row of state.effect.params) {
      const p = state.inputs.get(row.name);
      if (p && rowValue(row).given) add(p);
    }
    return out;
  },
};

start();
