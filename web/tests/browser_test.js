// The playground in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, on the page served from 127.0.0.1. For each case of the
// table the parameters are set through the page's own controls (typed,
// chosen, ticked); then the page's pixels must equal, byte for byte,
// those of fxhost run by this test on the same files, and those of the
// commands the page shows (fxhost's, FFmpeg's frei0r filter where FFmpeg
// and the plug-ins are at hand, and the Python call where the package is),
// run as shown. Faulty texts must
// be marked at their line and column, and nothing run. A screenshot of
// each case goes into the gallery's folder for a person to look at.
//
//   node browser_test.js --web DIR --fxhost FXHOST [--frei0r DIR] [--python DIR] [--chromium PATH]
//                        [--shots DIR]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.web || !args.fxhost) {
  console.error('usage: node browser_test.js --web DIR --fxhost FXHOST [--frei0r DIR] [--python DIR] ' +
    '[--chromium PATH] [--shots DIR]');
  process.exit(2);
}
const png = require(path.resolve(args.web, 'png.js'));
const fxhostProgram = path.resolve(args.fxhost);
if (!fs.existsSync(fxhostProgram)) {
  console.error(`no fxhost at ${fxhostProgram}: build the native programs first (cmake --preset default && ` +
    'cmake --build --preset default --target planefx_programs)');
  process.exit(1);
}

// --- the cases --------------------------------------------------------------------
//
// `set`: what a user does to the controls, in order: type a text into a
// field (replacing what it holds), choose an option, tick a box. `fxhost`:
// this test's own command line for the same run, from the same files
// (source.png, the built-in pictures' files), independent of the page's.
const cases = [
  {name: 'toneshift-hue', effect: 'toneshift', set: [['type', 'hue', '85']], fxhost: ['toneshift', '--hue', '85']},
  {name: 'toneshift-fade', effect: 'toneshift', set: [['type', 'saturation', '-150'], ['type', 'lightness', '40']],
    fxhost: ['toneshift', '--saturation', '-150', '--lightness', '40']},
  {name: 'formulatint-vignette', effect: 'formulatint',
    set: [['type', 'red', 'r*(v=1.1-1.8*((x/width-0.5)^2+(y/height-0.5)^2))'], ['type', 'green', 'g*v'],
      ['type', 'blue', 'b*v']],
    fxhost: ['formulatint', '--red', 'r*(v=1.1-1.8*((x/width-0.5)^2+(y/height-0.5)^2))', '--green', 'g*v',
      '--blue', 'b*v']},
  // Several lines, a function and a quote that the shell must keep.
  {name: 'formulatint-lines', effect: 'formulatint',
    set: [['type', 'red', "k=sin(x/9)\n128+127*k"], ['type', 'blue', 'b^1.1']],
    fxhost: ['formulatint', '--red', "k=sin(x/9)\n128+127*k", '--blue', 'b^1.1']},
  {name: 'lensshift', effect: 'lensshift',
    set: [['type', 'displace-x', '0.3'], ['type', 'displace-y', '0.3'], ['type', 'smooth', '1']],
    fxhost: ['lensshift', '--map', 'height-map.png', '--displace-x', '0.3', '--displace-y', '0.3', '--smooth', '1']},
  {name: 'lensshift-wrap', effect: 'lensshift',
    set: [['type', 'displace-x', '1.2'], ['type', 'displace-y', '-0.8'], ['tick', 'wrap'], ['type', 'fill', 'blue']],
    fxhost: ['lensshift', '--map', 'height-map.png', '--displace-x', '1.2', '--displace-y', '-0.8', '--wrap',
      '--fill', 'blue']},
  {name: 'ringunwrap', effect: 'ringunwrap', set: [], fxhost: ['ringunwrap']},
  {name: 'ringunwrap-zoom', effect: 'ringunwrap',
    set: [['type', 'zoom', '0.5'], ['type', 'angle-offset', '100'], ['tick', 'wrap']],
    fxhost: ['ringunwrap', '--zoom', '0.5', '--angle-offset', '100', '--wrap']},
  {name: 'mattemix-key', effect: 'mattemix',
    set: [['choose', 'alpha', 'builtin'], ['choose', 'mode', 'key'], ['type', 'key', '0,200,0']],
    fxhost: ['mattemix', '--mode', 'key', '--key', '0,200,0', '--foreground', 'foreground.png', '--alpha',
      'matte.png']},
  {name: 'mattemix-opacity', effect: 'mattemix', set: [['type', 'opacity', '170']],
    fxhost: ['mattemix', '--opacity', '170', '--foreground', 'foreground.png']},
  // A picture of the user's, opened through the page's file field: a PNG
  // with alpha and rows of every filter (FFmpeg's), which the page must
  // read as fxhost reads it.
  {name: 'opened-picture', effect: 'ringunwrap', upload: 'opened.png', set: [['type', 'zoom', '0.8']],
    fxhost: ['ringunwrap', '--zoom', '0.8']},
];

// Faulty texts: the fault the page must mark (the rows, line and column)
// and the run it must refuse.
const faultCases = [
  {texts: {red: 'r+'}, faults: [{rows: 'red', line: 1, column: 3, kind: 'faulty-line'}]},
  {texts: {green: 'g\n(g*2'}, faults: [{rows: 'green', line: 2, column: 5, kind: 'faulty-line'}]},
  {texts: {red: '(', green: '('}, faults: [{rows: 'red,green', line: 1, column: 2, kind: 'faulty-line'}]},
  {texts: {blue: 'b*blu'}, faults: [{rows: 'blue', line: 1, column: 3, kind: 'unassigned'}]},
  {texts: {red: 'abcdefghijklmnopqrstuvwxyzabcdefg=1\nr'}, faults: [{rows: 'red', line: 1, column: 1,
    kind: 'faulty-line'}]},
  // 13 new names fit the table of 32: the 14th gets no place.
  {texts: {red: Array.from({length: 14}, (_, i) => `n${i + 1}=1`).join('\n') + '\nr'},
    faults: [{rows: 'red', line: 14, column: 1, kind: 'faulty-line'}]},
];

// Values fxhost refuses: the page refuses them too, runs nothing and says
// why in fxhost's words.
const refusedCases = [
  {effect: 'toneshift', set: [['type', 'hue', '300']], fxhost: ['toneshift', '--hue', '300']},
  {effect: 'lensshift', set: [['type', 'displace-x', 'abc']],
    fxhost: ['lensshift', '--map', 'height-map.png', '--displace-x', 'abc']},
  {effect: 'ringunwrap', set: [['type', 'fill', 'mauve']], fxhost: ['ringunwrap', '--fill', 'mauve']},
  {effect: 'mattemix', set: [['type', 'key-upper', '1,2']], fxhost: ['mattemix', '--foreground', 'foreground.png',
    '--key-upper', '1,2']},
  {effect: 'formulatint', set: [['type', 'red', 'r'.repeat(300)]], fxhost: ['formulatint', '--red', 'r'.repeat(300)]},
];

// --- helpers ------------------------------------------------------------------------

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.png': 'image/png'};
function serve(dir) {
  const server = http.createServer((req, res) => {
    const file = path.join(dir, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      const index = path.join(file, 'index.html');
      if (fs.existsSync(index)) return send(res, index);
      res.writeHead(404);
      return res.end();
    }
    send(res, file);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}
function send(res, file) {
  res.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
  fs.createReadStream(file).pipe(res);
}

function rgbOf(file) {
  const p = png.decode(fs.readFileSync(file), zlib.inflateSync);
  return p;
}

// The first differing pixel of two RGBA pictures, or null; the alpha is not
// compared (fxhost writes RGB).
function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width}x${a.height} against ${b.width}x${b.height}`;
  for (let i = 0; i < a.width * a.height; i++)
    for (let c = 0; c < 3; c++)
      if (a.rgba[i * 4 + c] !== b.rgba[i * 4 + c])
        return `pixel ${i % a.width},${Math.floor(i / a.width)} channel ${c}: ${a.rgba[i * 4 + c]} against ` +
          `${b.rgba[i * 4 + c]}`;
  return null;
}

function run(command, argv, options) {
  const r = childProcess.spawnSync(command, argv, {encoding: 'utf8', ...options});
  if (r.status !== 0) throw new Error(`${command} ${argv.join(' ')} failed (${r.status}): ${r.error || r.stderr}`);
  return r;
}

async function settle(page) {
  await page.waitForFunction(() => window.playground && window.playground.settled(), {timeout: 60000});
}

async function setControl(page, [action, row, value]) {
  const selector = '#param-' + row;
  await page.waitForSelector(selector);
  if (action === 'type') {
    await page.focus(selector);
    // Everything the field holds, selected and typed over, as a user does.
    await page.$eval(selector, e => e.select());
    await page.keyboard.press('Backspace');
    // Newlines typed as Enter, which a textarea takes as a line break.
    const lines = value.split('\n');
    for (let i = 0; i < lines.length; i++) {
      if (i) await page.keyboard.press('Enter');
      await page.keyboard.type(lines[i]);
    }
  } else if (action === 'choose') {
    await page.select(selector, value);
  } else if (action === 'tick') {
    await page.click(selector);
  }
}

async function openEffect(browser, base, effect) {
  const page = await browser.newPage();
  await page.setViewport({width: 1400, height: 1500});
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  await page.goto(`${base}/?effect=${effect}`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready' || document.body.dataset.state === 'error',
    {timeout: 60000});
  await settle(page);
  return {page, errors};
}

// --- the test ---------------------------------------------------------------------------

// Writes the page's files (source.png and the rows' pictures) into `dir`.
async function writeFiles(page, dir) {
  fs.mkdirSync(dir);
  const files = await page.evaluate(() => window.playground.files());
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), Buffer.from(data, 'base64'));
}

async function shownPicture(page) {
  const r = await page.evaluate(() => window.playground.result());
  return {width: r.width, height: r.height, rgba: Buffer.from(r.rgba, 'base64')};
}

async function effectCase(t, c) {
  const {page, errors} = await openEffect(t.browser, t.base, c.effect);
  const source = c.upload || 'source.png';
  if (c.upload) {
    const file = path.join(t.work, c.upload);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=321x203,format=rgba,' +
      'geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=128+X/3', '-frames:v', '1', '-pred', 'mixed', file], {});
    const field = await page.$('#open-source');
    await field.uploadFile(file);
    await page.waitForFunction(n => window.playground.state.source.name === n, {timeout: 10000}, c.upload);
    // Its alpha is left out, as fxhost leaves it out, and the page says so.
    const said = await page.$eval('#source-note', e => (e.hidden ? '' : e.textContent));
    if (!said.includes('alpha channel')) t.fail(c.name, `the page does not tell of the alpha: "${said}"`);
  }
  for (const step of c.set) await setControl(page, step);
  await settle(page);
  const state = await page.evaluate(() => ({error: window.playground.state.error,
    equivalents: window.playground.state.equivalents}));
  if (state.error) throw new Error(`the page did not run: ${state.error}`);
  const shown = await shownPicture(page);
  const dir = path.join(t.work, c.name);
  await writeFiles(page, dir);
  // The user's own file, as the commands would read it.
  if (c.upload) fs.copyFileSync(path.join(t.work, c.upload), path.join(dir, c.upload));
  // Every file the commands read can be downloaded from the page.
  const offered = await page.$$eval('#downloads button', bs => bs.map(b => b.textContent));
  for (const name of fs.readdirSync(dir))
    if (name !== source && !offered.includes(`Download ${name}`))
      t.fail(c.name, `the commands read ${name}, which the page offers no download of (${offered.join(', ')})`);

  // This test's own command.
  run(fxhostProgram, [...c.fxhost, '-q', source, 'expected.png'], {cwd: dir, env: t.env});
  const d = firstDifference(shown, rgbOf(path.join(dir, 'expected.png')));
  if (d) t.fail(c.name, `the page's pixels differ from fxhost's: ${d}`);

  // The page's fxhost command, run as shown.
  run('sh', ['-c', state.equivalents.fxhost], {cwd: dir, env: t.env});
  const out = path.join(dir, `${c.effect}.png`);
  const e = firstDifference(shown, rgbOf(out));
  if (e) t.fail(c.name, `the page's fxhost command (${state.equivalents.fxhost}) gives other pixels: ${e}`);

  // Its FFmpeg frei0r filter, likewise; but FFmpeg 5.1 hands frei0r rows of
  // other widths than multiples of 16 laid out wrongly, which the page says.
  const note = await page.$eval('#frei0r-note', e => e.textContent);
  if (state.equivalents.frei0r && shown.width % 16 && !note.includes('multiple of 16'))
    t.fail(c.name, `a picture ${shown.width} wide, and the frei0r note says "${note}"`);
  if (t.ffmpeg && state.equivalents.frei0r && shown.width % 16 === 0) {
    fs.unlinkSync(out);
    run('sh', ['-c', state.equivalents.frei0r.replace(/^ffmpeg /, 'ffmpeg -v error -y ')], {cwd: dir, env: t.env});
    const f = firstDifference(shown, rgbOf(out));
    if (f) t.fail(c.name, `the page's frei0r filter (${state.equivalents.frei0r}) gives other pixels: ${f}`);
  }

  // Its Python call, with the pictures handed over as arrays of the files'
  // raw bytes (the call reads them with Pillow, which the tests do without).
  if (args.python) {
    const py = [];
    for (const line of state.equivalents.python.split('\n')) {
      const m = /^(\w+) = np\.asarray\(Image\.open\('([^']+)'\)\.convert\('(RGB|L)'\)\)$/.exec(line);
      if (line.startsWith('from PIL')) continue;
      if (!m) {
        py.push(line);
        continue;
      }
      const p = rgbOf(path.join(dir, m[2]));
      const channels = m[3] === 'RGB' ? 3 : 1;
      const raw = Buffer.alloc(p.width * p.height * channels);
      for (let i = 0; i < p.width * p.height; i++)
        for (let k = 0; k < channels; k++) raw[i * channels + k] = p.rgba[i * 4 + k];
      fs.writeFileSync(path.join(dir, m[2] + '.raw'), raw);
      const shape = channels === 3 ? `${p.height}, ${p.width}, 3` : `${p.height}, ${p.width}`;
      py.push(`${m[1]} = np.fromfile('${m[2]}.raw', np.uint8).reshape(${shape})`);
    }
    py.push("np.ascontiguousarray(out).tofile('python.raw')");
    run('/usr/bin/python3', ['-c', py.join('\n')], {cwd: dir, env: {...t.env, PYTHONPATH: path.resolve(args.python)}});
    const raw = fs.readFileSync(path.join(dir, 'python.raw'));
    const rgba = Buffer.alloc(shown.width * shown.height * 4);
    for (let i = 0; i < shown.width * shown.height; i++)
      for (let k = 0; k < 3; k++) rgba[i * 4 + k] = raw[i * 3 + k];
    const h = firstDifference(shown, {width: shown.width, height: raw.length / 3 / shown.width, rgba});
    if (h) t.fail(c.name, `the page's Python call gives other pixels: ${h}\n${py.join('\n')}`);
  }

  // The PNG the page offers for download holds the pixels shown.
  const download = await page.evaluate(() => window.playground.resultFile());
  const g = firstDifference(shown, png.decode(Buffer.from(download, 'base64'), zlib.inflateSync));
  if (g) t.fail(c.name, `the PNG to download holds other pixels: ${g}`);
  if (errors.length) t.fail(c.name, `errors on the page: ${errors.join('; ')}`);
  if (t.shots) await page.screenshot({path: path.join(t.shots, `playground-${c.name}.png`), fullPage: true});
  await page.close();
}

async function faultCase(t, c, name) {
  const {page} = await openEffect(t.browser, t.base, 'formulatint');
  for (const [row, text] of Object.entries(c.texts)) await setControl(page, ['type', row, text]);
  await settle(page);
  await page.waitForFunction(n => document.querySelectorAll('#faults .fault').length === n, {timeout: 10000},
    c.faults.length).catch(() => {});
  const marked = await page.evaluate(() => Array.from(document.querySelectorAll('#faults .fault'), f => ({
    rows: f.dataset.rows, line: Number(f.dataset.line), column: Number(f.dataset.column), kind: f.dataset.kind})));
  if (JSON.stringify(marked) !== JSON.stringify(c.faults))
    t.fail(name, `marked ${JSON.stringify(marked)}, expected ${JSON.stringify(c.faults)}`);
  for (const f of c.faults)
    for (const row of f.rows.split(',')) {
      const invalid = await page.$eval('#param-' + row, e => e.getAttribute('aria-invalid'));
      if (invalid !== 'true') t.fail(name, `the field of ${row} is not marked faulty`);
    }
  // Not run: the page says so, in words.
  const status = await page.$eval('#status', e => e.textContent);
  if (!status.startsWith('Not run: ')) t.fail(name, `the status says "${status}", not that nothing ran`);
  // The button of the first fault puts the caret on it.
  await page.click('#faults .fault button');
  const caret = await page.evaluate(() => {
    const e = document.activeElement;
    const before = e.value.slice(0, e.selectionStart).split('\n');
    return {id: e.id, line: before.length, column: Array.from(before[before.length - 1]).length + 1};
  });
  const first = c.faults[0];
  const want = {id: 'param-' + first.rows.split(',')[0], line: first.line, column: first.column};
  if (JSON.stringify(caret) !== JSON.stringify(want))
    t.fail(name, `the caret went to ${JSON.stringify(caret)}, not ${JSON.stringify(want)}`);
  if (t.shots && c === faultCases[1])
    await page.screenshot({path: path.join(t.shots, 'playground-formulatint-fault.png'), fullPage: true});
  await page.close();
}

// A play of frames: `frame` and the variables go on from frame to frame;
// the page shows the last frame, which its fxhost lines give.
async function playCase(t, name) {
  const {page} = await openEffect(t.browser, t.base, 'formulatint');
  await setControl(page, ['type', 'red', 'r*0.5+frame*40']);
  await setControl(page, ['type', 'green', 'n=n+1\ng*0.5+n/3000']);
  await page.$eval('#play-frames', e => e.select());
  await page.keyboard.type('3');
  await settle(page);
  await page.click('#play-start');
  await page.waitForFunction(() => !window.playground.state.playing && window.playground.state.frame === 2,
    {timeout: 60000});
  const shown = await shownPicture(page);
  const fxhost = await page.evaluate(() => window.playground.state.equivalents.fxhost);
  const dir = path.join(t.work, 'play');
  await writeFiles(page, dir);
  run('sh', ['-c', fxhost], {cwd: dir, env: t.env});
  const d = firstDifference(shown, rgbOf(path.join(dir, 'formulatint3.png')));
  if (d) t.fail(name, `frame 2 differs from the third frame of the page's fxhost lines: ${d}`);
  if (!firstDifference(shown, rgbOf(path.join(dir, 'formulatint1.png'))))
    t.fail(name, 'frame 2 is frame 0 again: the frames did not go on');
  if (t.shots) await page.screenshot({path: path.join(t.shots, 'playground-formulatint-play.png'), fullPage: true});
  await page.close();
}

async function refusedCase(t, c, name) {
  const {page} = await openEffect(t.browser, t.base, c.effect);
  for (const step of c.set) await setControl(page, step);
  await settle(page);
  const status = await page.$eval('#status', e => e.textContent);
  const dir = path.join(t.work, 'refused-' + t.failures.length + '-' + c.effect + Math.random().toString(36).slice(2));
  await writeFiles(page, dir);
  const r = childProcess.spawnSync(fxhostProgram, [...c.fxhost, 'source.png', 'out.png'], {cwd: dir, encoding: 'utf8'});
  if (r.status !== 2) throw new Error(`fxhost exited with ${r.status}, not 2: ${r.error || r.stderr}`);
  const told = r.stderr.replace(/^fxhost: /, '').trim();
  if (status !== 'Not run: ' + told) t.fail(name, `the page says "${status}"; fxhost says "${told}"`);
  await page.close();
}

async function main() {
  const server = await serve(path.resolve(args.web));
  const t = {
    base: `http://127.0.0.1:${server.address().port}`,
    browser: await puppeteer.launch({
      executablePath: args.chromium || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'],
    }),
    work: fs.mkdtempSync(path.join(os.tmpdir(), 'playground-')),
    shots: args.shots ? path.resolve(args.shots) : null,
    env: {...process.env, PATH: `${path.dirname(fxhostProgram)}:${process.env.PATH}`},
    ffmpeg: !!args.frei0r && childProcess.spawnSync('ffmpeg', ['-version']).status === 0,
    failures: [],
    fail(name, what) {
      this.failures.push(`${name}: ${what}`);
      console.error(`FAIL ${name}: ${what}`);
    },
  };
  if (t.shots) fs.mkdirSync(t.shots, {recursive: true});
  if (args.frei0r) t.env.FREI0R_PATH = path.resolve(args.frei0r);
  if (!t.ffmpeg) console.log('the frei0r filters are not run: no ffmpeg, or no --frei0r DIR of the plug-ins');
  if (!args.python) console.log('the Python calls are not run: no --python DIR of the package');
  const all = [
    ...cases.map(c => [c.name, () => effectCase(t, c)]),
    ...faultCases.map(c => ['faults ' + JSON.stringify(c.texts), name => faultCase(t, c, name)]),
    ...refusedCases.map(c => [`refused ${c.effect} ${JSON.stringify(c.set).slice(0, 60)}`,
      name => refusedCase(t, c, name)]),
    ['formulatint play', name => playCase(t, name)],
  ];
  try {
    for (const [name, f] of all) {
      const before = t.failures.length;
      try {
        await f(name);
      } catch (e) {
        t.fail(name, String(e).slice(0, 2000));
      }
      if (t.failures.length === before) console.log(`ok ${name}`);
    }
  } finally {
    await t.browser.close();
    server.close();
  }
  if (t.failures.length) {
    console.error(`${t.failures.length} failures`);
    process.exit(1);
  }
  fs.rmSync(t.work, {recursive: true, force: true});
}

main().catch(e => {
  console.error(String(e && e.stack || e).slice(0, 4000));
  process.exit(1);
});
