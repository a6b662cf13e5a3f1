// decode, encode and probe against libtiff: streams libtiff coded are decoded
// to tifftopnm's pixels, and what we code, libtiff's fax2tiff and tifftopnm
// decode back to the page.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';

import * as qffaxu from '../dist/qffaxu.mjs';
import { crop, firstDifferentRow, firstStrip, libtiffPages, memo, run, workFolder, writePbm } from './support.mjs';

let dir;
let page;
before(async () => {
  await qffaxu.init();
  dir = workFolder();
  page = memo();
});

// libtiff's coding of the memo as one strip: pnmtotiff options and our coding.
const LIBTIFF_CODINGS = [
  { coding: 'g3', args: ['-g3'] },
  { coding: 'g3-2d', args: ['-g3', '-2d'] },
  { coding: 'g4', args: ['-g4'] },
  { coding: 'g4', args: ['-g4', '-lsb2msb'], lsb: true },
  { coding: 'g3-2d', args: ['-g3', '-2d', '-lsb2msb'], lsb: true },
];

test('decode gives tifftopnm pixels for streams libtiff coded', () => {
  for (const { coding, args, lsb } of LIBTIFF_CODINGS) {
    const tif = join(dir, `${coding}${lsb ? '-lsb' : ''}.tif`);
    run('pnmtotiff', [...args, '-rowsperstrip', '100000', '-output', tif, memoPbm()]);
    const reference = libtiffPages(tif)[0];
    const stream = firstStrip(tif);
    const got = qffaxu.decode(stream, { coding, width: reference.width, height: reference.height, lsb });
    assert.equal(got.damaged, false, `${coding} ${args}`);
    assert.equal(got.height, reference.height);
    assert.equal(firstDifferentRow(got, reference), -1, `${coding} ${args}`);
    // Without the height: Group 3 is measured by the probe, Group 4 by the rows that decode.
    const measured = qffaxu.decode(stream, { coding, width: reference.width, lsb });
    assert.equal(measured.height, reference.height, `${coding} ${args} measured`);
    assert.equal(measured.damaged, false);
    assert.equal(firstDifferentRow(measured, reference), -1);
  }
});

function memoPbm() {
  const path = join(dir, 'memo.pbm');
  writePbm(path, page);
  return path;
}

test('encode gives streams that libtiff decodes to the page', () => {
  // fax2tiff options for each coding; a page 1001 pixels wide has a partial last byte.
  const FAX2TIFF = { g3: ['-1'], 'g3-2d': ['-2'], g4: ['-4'] };
  for (const width of [1728, 1001]) {
    const image = width === page.width ? page : crop(page, width, 100, 300);
    for (const [coding, args] of Object.entries(FAX2TIFF)) {
      for (const lsb of [false, true]) {
        const coded = qffaxu.encode(image, { coding, lsb });
        const raw = join(dir, `out-${coding}-${width}-${lsb}.fax`);
        const tif = join(dir, `out-${coding}-${width}-${lsb}.tif`);
        writeFileSync(raw, coded);
        run('fax2tiff', [...args, lsb ? '-L' : '-M', '-X', String(width), '-o', tif, raw]);
        const back = libtiffPages(tif)[0];
        // fax2tiff reads the closing codes (end of page, end of block) as up to two white rows.
        const extra = back.height - image.height;
        assert.ok(extra >= 0 && extra <= 2, `${coding} ${width} lsb=${lsb}: ${back.height} rows`);
        const stride = Math.ceil(width / 8);
        assert.ok(back.data.subarray(stride * image.height).every((b) => b === 0));
        assert.equal(firstDifferentRow({ ...back, height: image.height }, image), -1, `${coding} ${width} lsb=${lsb}`);
      }
    }
    // mh (byte-aligned rows, no end-of-line codes) has no libtiff tool: it codes back to itself.
    const mh = qffaxu.encode(image, { coding: 'mh' });
    const back = qffaxu.decode(mh, { coding: 'mh', width, height: image.height });
    assert.equal(back.damaged, false);
    assert.equal(firstDifferentRow(back, image), -1);
    assert.equal(qffaxu.decode(mh, { coding: 'mh', width }).height, image.height);
  }
});

test('probe finds headerless Group 3 streams and headered fax files, and nothing in other data', () => {
  const tif = join(dir, 'probe.tif');
  run('pnmtotiff', ['-g3', '-2d', '-lsb2msb', '-rowsperstrip', '100000', '-output', tif, memoPbm()]);
  const stream = firstStrip(tif);
  assert.deepEqual(
    pick(qffaxu.probe(stream)),
    { coding: 'g3-2d', width: 1728, height: 1100, lsb: true, offset: 0, headered: false });
  // Behind 37 bytes of something else.
  const behind = new Uint8Array(37 + stream.length);
  behind.fill(0xa5, 0, 37);
  behind.set(stream, 37);
  assert.equal(qffaxu.probe(behind).offset, 37);

  // A fax file with a header: signature, height, width, coding 4, bit order 1, resolutions.
  const g4 = qffaxu.encode(page, { coding: 'g4' });
  const file = new Uint8Array(512 + g4.length);
  const view = new DataView(file.buffer);
  file.set([0xdc, 0xdc, 0, 0]);
  view.setUint16(6, page.height, true);
  view.setUint16(8, page.width, true);
  file[12] = 4;
  file[13] = 1;
  view.setUint16(16, 98, true);
  view.setUint16(18, 204, true);
  file.set(g4, 512);
  const headered = qffaxu.probe(file);
  assert.deepEqual(pick(headered), { coding: 'g4', width: 1728, height: 1100, lsb: false, offset: 512, headered: true });
  assert.deepEqual([headered.xDpi, headered.yDpi], [204, 98]);
  const decoded = qffaxu.decode(file.subarray(headered.offset), { coding: 'g4', width: 1728, height: 1100 });
  assert.equal(firstDifferentRow(decoded, page), -1);

  for (const other of [new Uint8Array(0), new Uint8Array(5), randomBytes(5000, 7), qffaxu.encode(page, { coding: 'g4' })])
    assert.equal(qffaxu.probe(other), null);
});

const pick = ({ coding, width, height, lsb, offset, headered }) => ({ coding, width, height, lsb, offset, headered });

function randomBytes(n, seed) {
  const out = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

test('damaged and short data give rows and damaged: true', () => {
  const g4 = qffaxu.encode(page, { coding: 'g4' });
  const cut = qffaxu.decode(g4.subarray(0, g4.length >> 1), { coding: 'g4', width: 1728, height: 1100 });
  assert.equal(cut.damaged, true);
  assert.equal(cut.data.length, 216 * 1100);
  assert.ok(firstDifferentRow(cut, page) > 300, 'the rows before the cut are kept');
  // Asked for more rows than data that end with their end-of-block code
  // hold: the data are whole, and the rest is white.
  const more = qffaxu.decode(g4, { coding: 'g4', width: 1728, height: 1200 });
  assert.equal(more.damaged, false);
  assert.equal(firstDifferentRow({ ...more, height: 1100 }, page), -1);
  assert.ok(more.data.subarray(216 * 1100).every((b) => b === 0));
  // Noise in every coding: pixels and a verdict, no failure.
  for (const coding of ['g3', 'g3-2d', 'g4', 'mh']) {
    const noise = qffaxu.decode(randomBytes(20000, 3), { coding, width: 1728, height: 500 });
    assert.equal(noise.damaged, true, coding);
    assert.equal(noise.data.length, 216 * 500);
  }
  // A Group 4 stream without its height whose codes break off: the clean rows, marked damaged.
  const broken = g4.slice();
  broken.fill(0x0f, g4.length >> 1);
  const measured = qffaxu.decode(broken, { coding: 'g4', width: 1728 });
  assert.equal(measured.damaged, true);
  assert.ok(measured.height > 300 && measured.height < 1100, `${measured.height} rows`);
  assert.ok(firstDifferentRow(measured, { ...page, height: measured.height }) > 300);
});

test('bad arguments throw an Error with a message', () => {
  const data = new Uint8Array(100);
  const cases = [
    () => qffaxu.decode('not bytes', { coding: 'g4', width: 10, height: 10 }),
    () => qffaxu.decode(data, { coding: 'jbig', width: 10, height: 10 }),
    () => qffaxu.decode(data, { coding: 'g4', height: 10 }),
    () => qffaxu.decode(data, { coding: 'g4', width: 0, height: 10 }),
    () => qffaxu.decode(data, { coding: 'g4', width: 200000, height: 10 }),
    () => qffaxu.decode(data, { coding: 'g4', width: 10, height: -1 }),
    () => qffaxu.decode(data, { coding: 'g4', width: 10, height: 1.5 }),
    () => qffaxu.decode(data, { coding: 'g4', width: 199999, height: 100000 }),
    () => qffaxu.decode(randomBytes(300, 1), { coding: 'g3', width: 1728 }),
    () => qffaxu.encode({ width: 16, height: 4, data: new Uint8Array(7) }, { coding: 'g4' }),
    () => qffaxu.encode({ width: 16, data: new Uint8Array(8) }, { coding: 'g4' }),
    () => qffaxu.encode(null, { coding: 'g4' }),
    () => qffaxu.probe(42),
    () => qffaxu.toImageData(page),
  ];
  for (const [i, f] of cases.entries()) assert.throws(f, (e) => e instanceof Error && /^qffaxu: /.test(e.message), `case ${i}`);
});
