// The playground's WebAssembly module against fxhost on random runs: for
// each effect, random pictures (random sizes, random pixels; grey ones for
// the grey rows) and random values drawn from the effect's own table
// (numbers across their ranges, choices, flags, colours, formulatint texts
// from a small grammar, now and then a faulty one or a value out of range).
// A run the module makes must give fxhost's bytes, the banded effects cut
// into random bands; a run it refuses, fxhost must refuse with the same
// words. The stream of cases is fixed (a seed), so a failure repeats.
//
//   node --no-experimental-fetch random_test.js --web DIR --fxhost FXHOST [--cases N] [--seed S]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.web || !args.fxhost) {
  console.error('usage: node random_test.js --web DIR --fxhost FXHOST [--cases N] [--seed S]');
  process.exit(2);
}
const png = require(path.resolve(args.web, 'png.js'));
const createPlayground = require(path.resolve(args.web, 'playground.js'));
const fxhost = path.resolve(args.fxhost);
if (!fs.existsSync(fxhost)) {
  console.error(`no fxhost at ${fxhost}: build the native programs first (cmake --preset default && ` +
    'cmake --build --preset default --target planefx_programs)');
  process.exit(1);
}
const casesPerEffect = Number(args.cases || 24);

// xorshift32: the same cases on every run.
let seed = Number(args.seed || 20270104) >>> 0 || 1;
function random() {
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed / 4294967296;
}
const below = n => Math.floor(random() * n);
const pick = list => list[below(list.length)];

function picture(width, height, grey) {
  const rgba = new Uint8Array(width * height * 4);
  // Smooth areas and noise both: a gradient with random bumps.
  const gx = below(8), gy = below(8);
  for (let i = 0; i < width * height; i++) {
    const x = i % width, y = Math.floor(i / width);
    for (let c = 0; c < 3; c++) {
      const v = random() < 0.3 ? below(256) : (x * gx + y * gy + c * 60 + below(9)) & 255;
      rgba[i * 4 + c] = v;
    }
    if (grey) rgba[i * 4 + 1] = rgba[i * 4 + 2] = rgba[i * 4];
    rgba[i * 4 + 3] = 255;
  }
  return {width, height, rgba};
}

// A formulatint text: an expression over the pixel, its place and frame,
// sometimes over several lines with a variable, sometimes faulty.
function expression(depth) {
  if (depth <= 0 || random() < 0.3)
    return pick(['r', 'g', 'b', 'x', 'y', 'width', 'height', 'frame', 'pi', 'e', String(below(300)),
      (random() * 4).toFixed(2)]);
  switch (below(4)) {
    case 0: return `${expression(depth - 1)}${pick(['+', '-', '*', '/', '^'])}${expression(depth - 1)}`;
    case 1: return `${pick(['sin', 'cos', 'atan', 'ln', 'exp', 'sqrt', 'abs', 'sig'])}(${expression(depth - 1)})`;
    case 2: return `(${expression(depth - 1)})`;
    default: return `-${expression(depth - 1)}`;
  }
}
function text(row) {
  const r = random();
  if (r < 0.08) return pick(['r+', '(g', 'b*', '2^^2', 'r)', 'nothing*2', '']);
  if (r < 0.25) return `v${below(3)}=${expression(2)}\n${row.name[0]}*0.5+v${below(3)}`;
  return expression(3);
}

// A value for a row as a user would write it, or null to leave it out.
function value(row) {
  switch (row.kind) {
    case 'int': {
      if (random() < 0.03) return String(row.max + 1 + below(5));  // refused
      return String(row.min + below(row.max - row.min + 1));
    }
    case 'float': {
      if (random() < 0.03) return pick(['abc', '1e40', 'nan']);
      // Mostly near the middle of the range, where the effects do most.
      const lo = random() < 0.8 ? Math.max(row.min, -3) : row.min, hi = random() < 0.8 ? Math.min(row.max, 3) : row.max;
      return (lo + random() * (hi - lo)).toFixed(below(5));
    }
    case 'flag': return random() < 0.5 ? '' : null;
    case 'colour':
      if (row.fallback === null && random() < 0.4) return null;
      if (random() < 0.03) return 'mauve';
      return random() < 0.5 ? `${below(256)},${below(256)},${below(256)}` :
        pick(['black', 'white', 'grey', 'red', 'green', 'blue', 'yellow', 'cyan', 'magenta', '#1a2b3c']);
    case 'choice': return pick(row.choices).name;
    case 'text': return text(row);
    default: return null;
  }
}

function call(m, name, ...a) {
  const held = [];
  const pass = a.map(v => {
    if (typeof v !== 'string') return v;
    const p = m.allocateUTF8(v);
    held.push(p);
    return p;
  });
  try {
    return JSON.parse(m.UTF8ToString(m['_' + name](...pass)));
  } finally {
    for (const p of held) m._free(p);
  }
}

function setSlot(m, slot, p) {
  const at = m._pfx_picture(slot, p.width, p.height);
  m.HEAPU8.set(p.rgba, at);
}

async function main() {
  const m = await createPlayground();
  const tables = JSON.parse(m.UTF8ToString(m._pfx_tables()));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-random-'));
  const failures = [];
  let runs = 0, refused = 0;
  for (const effect of tables) {
    for (let k = 0; k < casesPerEffect; k++) {
      const width = 1 + below(random() < 0.2 ? 300 : 48), height = 1 + below(random() < 0.2 ? 200 : 48);
      const source = picture(width, height, false);
      fs.writeFileSync(path.join(work, 'source.png'), png.encode(source.rgba, width, height));
      setSlot(m, 0, source);
      const argv = [effect.name];
      let encoded = '';
      effect.params.forEach((row, i) => {
        let v = null;
        if (row.kind === 'file') {
          if (row.required || random() < 0.5) {
            const p = picture(width, height, row.grey);
            const name = `${row.name}.png`;
            fs.writeFileSync(path.join(work, name), png.encode(p.rgba, width, height));
            setSlot(m, 1 + i, p);
            v = name;
          }
        } else if (!row.commandLineOnly || random() < 0.2) {
          v = random() < 0.7 || row.required ? value(row) : null;
        }
        encoded += (v === null ? '' : '=' + v) + '\x1e';
        if (v === null) return;
        argv.push('--' + row.name);
        if (row.kind !== 'flag') argv.push(v);
      });
      const label = `${effect.name} ${width}x${height} ${JSON.stringify(argv.slice(1))}`;
      const r = childProcess.spawnSync(fxhost, [...argv, '-q', 'source.png', 'out.png'], {cwd: work, encoding: 'utf8'});
      const started = call(m, 'pfx_prepare', effect.name, encoded, 0);
      if (!started.ok) {
        refused++;
        // Faulty texts end with what to do, which is the page's own
        // (tick the box, not give the option).
        const remedy = /\nCorrect the text, or [^\n]*$/;
        const told = r.stderr.replace(/^fxhost: /, '').trim().replace(remedy, '');
        if (r.status !== 2 || told !== started.error.replace(remedy, ''))
          failures.push(`${label}: the module refuses with "${started.error}"; fxhost exits ${r.status}: "${told}"`);
        continue;
      }
      if (r.status !== 0) {
        failures.push(`${label}: the module runs it; fxhost exits ${r.status}: ${r.stderr}`);
        continue;
      }
      // Random bands for a banded effect; whole frames otherwise.
      for (let first = 0; first < height;) {
        const rows = started.banded ? 1 + below(Math.max(1, Math.min(height - first, 17))) : height;
        const done = call(m, 'pfx_process', first, Math.min(rows, height - first));
        if (!done.ok) failures.push(`${label}: ${done.error}`);
        first += rows;
      }
      const at = m._pfx_result();
      const got = m.HEAPU8.subarray(at, at + width * height * 4);
      const want = png.decode(fs.readFileSync(path.join(work, 'out.png')), zlib.inflateSync);
      runs++;
      for (let i = 0; i < width * height * 4; i++) {
        if (i % 4 === 3 || got[i] === want.rgba[i]) continue;
        const p = i >> 2;
        failures.push(`${label}: pixel ${p % width},${Math.floor(p / width)} channel ${i % 4}: ${got[i]} ` +
          `against fxhost's ${want.rgba[i]}`);
        break;
      }
    }
  }
  fs.rmSync(work, {recursive: true, force: true});
  for (const f of failures) console.error('FAIL ' + f);
  console.log(`${runs} runs alike, ${refused} refused alike, ${failures.length} failures`);
  // Both kinds must have come up, or the stream tested less than it says.
  if (runs < tables.length * casesPerEffect / 2 || refused === 0) {
    console.error('too few runs or no refusals: the stream of cases no longer covers both');
    process.exit(1);
  }
  process.exit(failures.length ? 1 : 0);
}

main().catch(e => {
  console.error(String(e && e.stack || e).slice(0, 4000));
  process.exit(1);
});
