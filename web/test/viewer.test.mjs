// The viewer in headless Chromium (Debian's /usr/bin/chromium driven by
// playwright-core), served from web/ on 127.0.0.1: files opened through the
// file input, every canvas's pixels against tifftopnm's, and the damage note.
import assert from 'node:assert/strict';
import { createReadStream, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import * as qffaxu from '../dist/qffaxu.mjs';
import { crop, doubled, firstDifferentRow, libtiffPages, makeFixtures, memo, readPbms, root, run, workFolder, writePbm } from './support.mjs';

const CHROMIUM = process.env.QFX_CHROMIUM ?? '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

let server;
let browser;
let page;
let base;
let fixtures;
let dir;
const requests = [];

before(async () => {
  await qffaxu.init();
  dir = workFolder();
  fixtures = makeFixtures(dir);
  const web = join(root, 'web');
  server = createServer((req, res) => {
    const path = normalize(join(web, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!path.startsWith(web) || !statSync(path, { throwIfNoEntry: false })?.isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
    createReadStream(path).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
  page = await browser.newPage({ viewport: { width: 1200, height: 900 }, acceptDownloads: true });
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => { throw e; });
  await page.goto(`${base}/viewer/index.html`);
  await page.waitForSelector('body[data-state="idle"]');
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(path) {
  await page.setInputFiles('#file', path);
  await page.waitForSelector('body[data-state="ready"], body[data-state="asking"], body[data-state="error"]');
  return page.evaluate(() => document.body.dataset.state);
}

// Page n's canvas, brought into view by the page keys, as packed rows (1 = black).
async function canvasPixels(n) {
  const current = await page.evaluate(() => Number(/Page (\d+)/.exec(document.getElementById('pageinfo').textContent)?.[1] ?? 1));
  await page.focus('#pages');
  if (n === 1) await page.keyboard.press('Home');
  else for (let i = current; i < n; i++) await page.keyboard.press('PageDown');
  await page.waitForSelector(`canvas[data-page="${n}"]`);
  return page.evaluate((n) => {
    const canvas = document.querySelector(`canvas[data-page="${n}"]`);
    const { width, height } = canvas;
    const rgba = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const stride = Math.ceil(width / 8);
    const bits = new Array(stride * height).fill(0);
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++)
        if (rgba[4 * (y * width + x)] < 128) bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    const note = document.querySelector(`.page[data-page="${n}"] .damage`);
    return { width, height, data: bits, damageNote: !note.hidden && note.offsetHeight > 0 };
  }, n);
}

test('a multi-page fax TIFF: every page pixel for pixel, the 98-dpi page stretched', async () => {
  assert.equal(await open(fixtures.multi), 'ready');
  const reference = libtiffPages(fixtures.multi);
  for (let n = 1; n <= reference.length; n++) {
    const shown = await canvasPixels(n);
    // Page 1 is 204 x 98 dpi: its rows twice.
    const expected = n === 1 ? doubled(reference[0]) : reference[n - 1];
    assert.deepEqual([shown.width, shown.height], [expected.width, expected.height], `page ${n}`);
    assert.equal(firstDifferentRow(shown, expected), -1, `page ${n}`);
    assert.equal(shown.damageNote, false, `page ${n}`);
  }
  assert.equal(await page.locator('.thumb').count(), reference.length);

  // Zoom: 1:1 shows a canvas pixel per CSS pixel, fit the view's width.
  const boxWidth = () => page.evaluate(() => document.querySelector('.page[data-page="4"] canvas').getBoundingClientRect().width);
  await page.click('#actual');
  assert.equal(await boxWidth(), 1728);
  await page.click('#fit');
  assert.ok((await boxWidth()) < 1200);

  // "Save page as PNG" saves the current page (4): netpbm reads it back to the page.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  const png = join(dir, 'saved.png');
  await download.saveAs(png);
  assert.match(download.suggestedFilename(), /multi-page4\.png$/);
  const saved = readPbms(run('pgmtopbm', ['-threshold'], { input: run('ppmtopgm', [], { input: run('pngtopnm', [png]) }) }))[0];
  assert.equal(firstDifferentRow(saved, reference[3]), -1);
});

test('a headerless Group 3 stream and a Group 4 stream given its size', async () => {
  assert.equal(await open(fixtures.g3), 'ready');
  const shown = await canvasPixels(1);
  assert.equal(firstDifferentRow(shown, fixtures.clean), -1);

  const g4 = join(dir, 'memo.g4');
  writeFileSync(g4, qffaxu.encode(fixtures.clean, { coding: 'g4' }));
  assert.equal(await open(g4), 'asking');
  await page.fill('#rawwidth', '1728');
  await page.fill('#rawheight', '1100');
  await page.click('#rawform button[type="submit"]');
  await page.waitForSelector('body[data-state="ready"]');
  assert.equal(firstDifferentRow(await canvasPixels(1), fixtures.clean), -1);
});

test('a damaged page shows its rows and the damage note', async () => {
  assert.equal(await open(fixtures.damaged), 'ready');
  const shown = await canvasPixels(1);
  assert.equal(shown.damageNote, true);
  assert.ok(firstDifferentRow(shown, fixtures.clean) >= fixtures.damagedFrom - 16);
  // What the viewer draws is what readTiff gives in Node.
  const decoded = qffaxu.readTiff(readFileSync(fixtures.damaged))[0];
  assert.equal(firstDifferentRow(shown, decoded), -1);
});

test('a 2000-page file opens without decoding every page, and its last page is reached by key', async () => {
  const small = join(dir, 'small.pbm');
  writePbm(small, crop(memo(), 400, 60, 120));
  const one = join(dir, 'one.tif');
  run('pnmtotiff', ['-g4', '-output', one, small]);
  const many = join(dir, 'many.tif');
  run('tiffcp', [...Array(2000).fill(one), many]);
  const reference = libtiffPages(one)[0];
  const started = Date.now();
  assert.equal(await open(many), 'ready');
  const drawn = await page.locator('.page canvas').count();
  assert.ok(drawn > 0 && drawn <= 16, `${drawn} canvases drawn`);
  assert.equal(await page.locator('.page').count(), 2000);
  await page.focus('#pages');
  await page.keyboard.press('End');
  await page.waitForSelector('canvas[data-page="2000"]');
  assert.match(await page.textContent('#pageinfo'), /Page 2000 of 2000/);
  const last = await canvasPixels(2000);
  assert.equal(firstDifferentRow(last, reference), -1);
  assert.ok(Date.now() - started < 20000, 'opening and paging took under 20 s');
});

test('the viewer asks nothing of the network beyond its own files', () => {
  assert.ok(requests.length > 0);
  for (const url of requests) assert.ok(url.startsWith(base) || url.startsWith('blob:') || url.startsWith('data:'), url);
});
