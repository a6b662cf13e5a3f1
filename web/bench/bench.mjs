// The web benchmark: the fax, 300-dpi, dither and white pages of bench/ (written by
// bench_compare --pages), each coded by libtiff as a one-strip G3, G3-2D and G4 TIFF, decoded
// in Node and in headless Chromium by our WebAssembly build, by UTIF.js's own CCITT decoder
// and by tiff.js; and the strips decoded by our native build of the same entry points.
//   node web/bench/bench.mjs PAGES_DIR NATIVE_PROGRAM [--rounds=N] [--seconds=S] [--filter=TEXT]
// (--filter: only the cases whose class/page/coding contains TEXT)
import { execFileSync, spawn } from 'node:child_process';
import { createReadStream, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

import createCore from '../dist/qffaxu_core.mjs';
import * as qffaxu from '../dist/qffaxu.mjs';
import UTIF from 'utif';
import { firstDifferentRow, firstStrip, readPbms, root } from '../test/support.mjs';
import { median, runCases, timeSide } from './timing.mjs';

const [pagesDir, native] = process.argv.slice(2);
const option = (name, fallback) => Number(process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1] ?? fallback);
const rounds = option('rounds', 5);
const seconds = option('seconds', 0.03);
const filter = process.argv.find((a) => a.startsWith('--filter='))?.slice(9) ?? '';
const CLASSES = ['fax', '300dpi', 'dither-ed', 'dither-ord', 'white'];
const CODINGS = [['G3-1D', 'g3', ['-g3']], ['G3-2D', 'g3-2d', ['-g3', '-2d']], ['G4', 'g4', ['-g4']]];
const DOCUMENTS = new Set(['fax', '300dpi']);

const casesDir = join(root, 'web/build/bench-cases');
mkdirSync(casesDir, { recursive: true });
await qffaxu.init();
const require = createRequire(import.meta.url);
const Tiff = require('tiff.js');
Tiff.initialize({ TOTAL_MEMORY: 256 * 1024 * 1024 });

const cases = [];
for (const file of readdirSync(pagesDir).sort()) {
  const group = CLASSES.find((c) => file.startsWith(`${c}-`));
  if (!group || !file.endsWith('.pbm')) continue;
  const pageName = file.slice(group.length + 1, -4);
  const reference = readPbms(readFileSync(join(pagesDir, file)))[0];
  for (const [label, coding, args] of CODINGS) {
    const name = `${group}/${pageName}/${label}`;
    if (!name.includes(filter)) continue;
    const base = `${group}-${pageName}-${label}`;
    const tiffPath = join(casesDir, `${base}.tif`);
    writeFileSync(tiffPath, execFileSync('pnmtotiff', [...args, '-rowsperstrip', '1000000', join(pagesDir, file)], { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] }));
    const strip = firstStrip(tiffPath);
    writeFileSync(join(casesDir, `${base}.strip`), strip);
    const tiff = readFileSync(tiffPath);
    // Every page is checked before anything is timed.
    const page = qffaxu.readTiff(tiff)[0];
    if (page.damaged || firstDifferentRow(page, reference) !== -1) throw new Error(`${name}: our decoding differs from the page`);
    cases.push({ name, group, coding, width: reference.width, height: reference.height, tiff: new Uint8Array(tiff), strip,
      files: { tiff: `${base}.tif`, strip: `${base}.strip` } });
  }
}
if (!cases.length) throw new Error(`no pages of ${CLASSES.join(', ')} in ${pagesDir}`);
writeFileSync(join(casesDir, 'cases.json'), JSON.stringify(cases.map((c) => ({ name: c.name, coding: c.coding, width: c.width, height: c.height, tiff: c.files.tiff, strip: c.files.strip }))));

console.error(`web bench: ${cases.length} cases, ${rounds} rounds of at least ${seconds} s per side`);
console.error('web bench: Node');
const nodeRows = runCases({ qffaxu, UTIF, Tiff }, cases, { rounds, seconds });

console.error('web bench: headless Chromium');
const web = join(root, 'web');
const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.json': 'application/json', '.wasm': 'application/wasm' };
const server = createServer((req, res) => {
  const url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const path = url.startsWith('/bench/cases/') ? normalize(join(casesDir, url.slice('/bench/cases/'.length))) : normalize(join(web, url));
  if (!(path.startsWith(web) || path.startsWith(casesDir)) || !statSync(path, { throwIfNoEntry: false })?.isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
  createReadStream(path).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await chromium.launch({ executablePath: process.env.QFX_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
const tab = await browser.newPage();
await tab.goto(`http://127.0.0.1:${server.address().port}/bench/page.html?rounds=${rounds}&seconds=${seconds}`);
await tab.waitForFunction(() => typeof window.runBench === 'function');
tab.setDefaultTimeout(0);
const webRows = await tab.evaluate(() => window.runBench());
await browser.close();
server.close();

// Our wasm against our native build on the same strips: the native program
// stays up and takes one case at a time, so that each case is timed by both
// sides back to back (the order turning from round to round), and each ratio
// is the median of the ratios within a round.
console.error('web bench: native and wasm, interleaved');
const FORMAT = { g3: 66, 'g3-2d': 67, g4: 68 };
// The wasm side is the module's own entry point on buffers placed once, as the native program
// calls it; the API's decode() (which copies the bytes in and the rows out) is shown beside it.
const core = await createCore({ wasmBinary: readFileSync(join(web, 'dist/qffaxu.wasm')) });
for (const c of cases) {
  c.input = core._qw_alloc(c.strip.length);
  core.HEAPU8.set(c.strip, c.input);
  c.image = core._qw_alloc(core._qw_image_size(c.width, c.height));
  c.flag = core._qw_alloc(4);
}
const decodeCore = (_, c) => {
  if (core._qw_decode(c.input, c.strip.length, FORMAT[c.coding], c.width, c.height, 0, c.image, c.flag) !== 1) throw new Error(`${c.name}: the module fails`);
};
const decodeApi = ({ qffaxu }, c) => qffaxu.decode(c.strip, { coding: c.coding, width: c.width, height: c.height }).data;
const nativeProgram = spawn(native, ['1', String(seconds)], { stdio: ['pipe', 'pipe', 'inherit'] });
const nativeLines = createInterface({ input: nativeProgram.stdout })[Symbol.asyncIterator]();
const timeNative = async (c) => {
  nativeProgram.stdin.write(`${c.name} ${FORMAT[c.coding]} ${c.width} ${c.height} ${join(casesDir, c.files.strip)}\n`);
  const { value, done } = await nativeLines.next();
  if (done || !value.startsWith(`${c.name} `)) throw new Error(`${c.name}: the native program gives no time`);
  return Number(value.split(' ')[1]);
};
const nativeRounds = cases.map(() => []);
const wasmRounds = cases.map(() => []);
const apiRounds = cases.map(() => []);
for (let r = 0; r < rounds; r++) {
  for (const [i, c] of cases.entries()) {
    if (r % 2) wasmRounds[i].push(timeSide(decodeCore, {}, c, seconds));
    nativeRounds[i].push(await timeNative(c));
    if (r % 2 === 0) wasmRounds[i].push(timeSide(decodeCore, {}, c, seconds));
    apiRounds[i].push(timeSide(decodeApi, { qffaxu }, c, seconds));
  }
}
nativeProgram.stdin.end();
const nativeSeconds = nativeRounds.map(median);
const stripSeconds = wasmRounds.map(median);
const apiSeconds = apiRounds.map(median);
const wasmRatios = cases.map((c, i) => median(wasmRounds[i].map((t, r) => t / nativeRounds[i][r])));

const fmt = (x) => (x == null ? '   fails' : `${x.toFixed(2).padStart(7)}x`);
const ms = (s) => (s * 1000).toFixed(2).padStart(8);
console.log(`${'case'.padEnd(28)} ${'Mpx'.padStart(5)} | ${'Node ms'.padStart(8)} ${'UTIF'.padStart(8)} ${'tiff.js'.padStart(8)} | ${'Chrome'.padStart(8)} ${'UTIF'.padStart(8)} ${'tiff.js'.padStart(8)} | ${'decode()'.padStart(8)} ${'wasm'.padStart(8)} ${'native'.padStart(8)} ${'wasm/nat'.padStart(8)}`);
const summary = { node: { utif: [], tiffjs: [] }, chromium: { utif: [], tiffjs: [] }, native: [] };
cases.forEach((c, i) => {
  const n = nodeRows[i];
  const w = webRows[i];
  const nat = nativeSeconds[i];
  const wasmOverNative = wasmRatios[i];
  summary.native.push([wasmOverNative, c.name]);
  for (const [env, row] of [['node', n], ['chromium', w]]) {
    summary[env].utif.push([row.utif ?? 0, c.name]);
    if (DOCUMENTS.has(c.group)) summary[env].tiffjs.push([row.tiffjs ?? 0, c.name]);
  }
  console.log(`${c.name.padEnd(28)} ${(c.width * c.height / 1e6).toFixed(2).padStart(5)} | ${ms(n.seconds.ours)} ${fmt(n.utif)} ${fmt(n.tiffjs)} | ${ms(w.seconds.ours)} ${fmt(w.utif)} ${fmt(w.tiffjs)} | ${ms(apiSeconds[i])} ${ms(stripSeconds[i])} ${ms(nat)} ${wasmOverNative.toFixed(2).padStart(7)}x`);
  for (const [side, error] of Object.entries({ ...n.failed, ...w.failed })) console.log(`  ${side} fails on ${c.name}: ${error}`);
});
const min = (list) => list.reduce((a, b) => (b[0] < a[0] ? b : a));
const max = (list) => list.reduce((a, b) => (b[0] > a[0] ? b : a));
const geo = (list) => Math.exp(list.reduce((s, [x]) => s + Math.log(Math.max(x, 1e-9)), 0) / list.length);
for (const env of ['node', 'chromium']) {
  const u = min(summary[env].utif);
  const documents = summary[env].tiffjs.length
    ? `tiff.js on documents ${geo(summary[env].tiffjs).toFixed(2)}x, at least ${min(summary[env].tiffjs)[0].toFixed(2)}x (${min(summary[env].tiffjs)[1]})`
    : 'no document pages';
  console.log(`summary ${env}: UTIF.js takes ${geo(summary[env].utif).toFixed(2)}x our time (geometric mean), at least ${u[0].toFixed(2)}x (${u[1]}); ${documents}`);
}
const worst = max(summary.native);
console.log(`summary native: our wasm strip decoding (the module's entry point in Node) takes ${geo(summary.native).toFixed(2)}x the native build's time (geometric mean), at most ${worst[0].toFixed(2)}x (${worst[1]})`);
console.log(`summary size: dist/qffaxu.wasm ${statSync(join(web, 'dist/qffaxu.wasm')).size} bytes`);
