// readTiff against libtiff: every page's pixels as tifftopnm gives them, its
// resolution, and damage; directories that would make a reader loop.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';

import * as qffaxu from '../dist/qffaxu.mjs';
import { crop, firstDifferentRow, libtiffPages, makeFixtures, memo, memoPath, readPbms, run, stripPlace, workFolder, writePbm } from './support.mjs';

let dir;
let fixtures;
before(async () => {
  await qffaxu.init();
  dir = workFolder();
  fixtures = makeFixtures(dir);
});

function samePages(path, what, options) {
  const reference = libtiffPages(path, options);
  const pages = qffaxu.readTiff(readFileSync(path));
  assert.equal(pages.length, reference.length, what);
  pages.forEach((page, i) => {
    assert.deepEqual([page.width, page.height], [reference[i].width, reference[i].height], `${what} page ${i + 1}`);
    assert.equal(page.damaged, false, `${what} page ${i + 1}`);
    assert.equal(firstDifferentRow(page, reference[i]), -1, `${what} page ${i + 1}`);
  });
  return pages;
}

test('a multi-page fax TIFF: codings, fill order, min-is-black, strips and resolutions', () => {
  const pages = samePages(fixtures.multi, 'multi.tif');
  assert.deepEqual(pages.map((p) => [p.xDpi, p.yDpi]), [[204, 98], [200, 200], [204, 196], [204, 196]]);
});

test('other layouts: orientations, tiles, uncompressed, PackBits and grey pages', () => {
  const small = join(dir, 'small.pbm');
  writePbm(small, crop(memo(), 700, 40, 333));
  const tiff = (name, args, input = small) => {
    const path = join(dir, name);
    run('pnmtotiff', [...args, '-output', path, input]);
    return path;
  };
  for (const orientation of [2, 3, 4, 5, 6, 7, 8]) {
    const path = tiff(`o${orientation}.tif`, ['-g4']);
    run('tiffset', ['-s', '274', String(orientation), path]);
    samePages(path, `orientation ${orientation}`, { byRow: true });
  }
  const tiled = join(dir, 'tiled.tif');
  run('tiffcp', ['-c', 'g4', '-t', '-w', '256', '-l', '128', tiff('for-tiles.tif', ['-none']), tiled]);
  samePages(tiled, 'g4 tiles');
  const tiled3 = join(dir, 'tiled3.tif');
  run('tiffcp', ['-c', 'g3:2d', '-t', '-w', '512', '-l', '64', tiff('for-tiles3.tif', ['-none']), tiled3]);
  samePages(tiled3, 'g3-2d tiles');
  samePages(tiff('none.tif', ['-none']), 'uncompressed');
  samePages(tiff('packbits.tif', ['-packbits', '-minisblack']), 'PackBits min-is-black');
  // Compressions left out are refused when the page is read.
  const lzw = qffaxu.readTiff(readFileSync(tiff('lzw.tif', ['-lzw'])))[0];
  assert.throws(() => lzw.data, /compression 5 are not read/);

  // A grey page: black where the grey level is below half.
  const grey = join(dir, 'grey.pgm');
  writeFileSync(grey, run('pnmdepth', ['255'], { input: run('pgmramp', ['-lr', '300', '40']) }));
  const greyTif = tiff('grey.tif', ['-packbits'], grey);
  const levels = run('tifftopnm', [greyTif]);
  const header = levels.length - 300 * 40;
  const page = qffaxu.readTiff(readFileSync(greyTif))[0];
  for (let y = 0; y < 40; y += 13) {
    for (let x = 0; x < 300; x++) {
      const black = 2 * levels[header + y * 300 + x] < 255;
      assert.equal((page.data[y * 38 + (x >> 3)] >> (7 - (x & 7))) & 1, black ? 1 : 0, `grey (${x}, ${y})`);
    }
  }
});

test('damaged pages give their pixels and damaged: true', () => {
  const page = qffaxu.readTiff(readFileSync(fixtures.damaged))[0];
  assert.equal(page.damaged, true);
  assert.ok(firstDifferentRow(page, fixtures.clean) >= fixtures.damagedFrom - 16);

  // A strip whose byte count ends at half its codes, as in a file cut short.
  const one = join(dir, 'g4one.tif');
  const cut = readFileSync(one);
  setFirstValue(cut, 279, stripPlace(one)[1] >> 1);
  const half = qffaxu.readTiff(cut)[0];
  assert.equal(half.damaged, true);
  assert.ok(firstDifferentRow(half, fixtures.clean) > 200);
});

// Sets the value of a one-value LONG entry of a little-endian file's first directory.
function setFirstValue(file, tagNumber, value) {
  const at = file.readUInt32LE(4);
  for (let i = 0; i < file.readUInt16LE(at); i++) {
    const entry = at + 2 + 12 * i;
    if (file.readUInt16LE(entry) === tagNumber && file.readUInt16LE(entry + 2) === 4) {
      file.writeUInt32LE(value, entry + 8);
      return;
    }
  }
  throw new Error(`no LONG tag ${tagNumber} in the first directory`);
}

test('directories that loop, lie or end early never hang', { timeout: 20000 }, () => {
  const base = readFileSync(fixtures.multi);
  const first = base.readUInt32LE(4);
  const entries = base.readUInt16LE(first);
  const next = first + 2 + 12 * entries;

  // The first directory's next link pointing at itself: one page, read once.
  const loop = Buffer.from(base);
  loop.writeUInt32LE(first, next);
  assert.equal(qffaxu.readTiff(loop).length, 1);

  // An entry claiming four thousand million values: the chain ends before it.
  const huge = Buffer.from(base);
  const second = base.readUInt32LE(next);
  huge.writeUInt32LE(0xfffffff0, second + 2 + 4);
  assert.equal(qffaxu.readTiff(huge).length, 1);

  // A maker note (read as a directory of its own) whose one entry is that maker note again.
  const note = Buffer.from(base);
  for (let i = 0; i < entries; i++) {
    const entry = first + 2 + 12 * i;
    if (note.readUInt16LE(entry) !== 269) continue; // the document name, an ASCII string
    const at = note.readUInt32LE(entry + 8);
    note.writeUInt16LE(37500, entry);
    note.writeUInt16LE(7, entry + 2);
    note.writeUInt16LE(1, at);
    note.writeUInt16LE(37500, at + 2);
    note.writeUInt16LE(7, at + 4);
    note.writeUInt32LE(note.readUInt32LE(entry + 4), at + 6);
    note.writeUInt32LE(at, at + 10);
  }
  const noted = qffaxu.readTiff(note);
  assert.equal(noted.length, 4);
  assert.equal(firstDifferentRow(noted[1], fixtures.clean), -1);

  const bad = [
    Buffer.from('II*\0'),
    Buffer.from('not a tiff at all'),
    Buffer.from([0x49, 0x49, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]),
    (() => { const b = Buffer.from(base.subarray(0, 16)); b.writeUInt32LE(1 << 30, 4); return b; })(),
    Buffer.from(readPbms(readFileSync(memoPath))[0].data.subarray(0, 100)),
  ];
  for (const [i, bytes] of bad.entries())
    assert.throws(() => qffaxu.readTiff(bytes), (e) => e instanceof Error && /^qffaxu: /.test(e.message), `case ${i}`);
});
