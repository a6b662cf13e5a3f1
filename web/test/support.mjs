// Fixtures for the web tests, made by libtiff's tools and netpbm in a
// temporary folder, and their pixels as those tools give them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = fileURLToPath(new URL('../..', import.meta.url));
export const memoPath = join(root, 'samples/memo.pbm');

export function run(tool, args, options = {}) {
  // A missing tool throws (ENOENT): a test without its oracle fails.
  return execFileSync(tool, args, { maxBuffer: 1 << 30, stdio: ['pipe', 'pipe', 'pipe'], ...options });
}

// A temporary folder, removed when the process ends.
export function workFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'qffaxu-web-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Every image of a PBM (P4) stream, as {width, height, data} with rows of
// ceil(width / 8) bytes, 1 = black.
export function readPbms(bytes) {
  const images = [];
  let at = 0;
  const token = () => {
    for (;;) {
      while (at < bytes.length && /\s/.test(String.fromCharCode(bytes[at]))) at++;
      if (bytes[at] !== 0x23) break;
      while (at < bytes.length && bytes[at] !== 0x0a) at++;
    }
    const start = at;
    while (at < bytes.length && !/\s/.test(String.fromCharCode(bytes[at]))) at++;
    return String.fromCharCode(...bytes.subarray(start, at));
  };
  while (at < bytes.length) {
    const magic = token();
    if (magic === '') break;
    if (magic !== 'P4') throw new Error(`not a PBM image: ${magic}`);
    const width = Number(token());
    const height = Number(token());
    at++;
    const n = Math.ceil(width / 8) * height;
    images.push({ width, height, data: new Uint8Array(bytes.subarray(at, at + n)) });
    at += n;
  }
  return images;
}

export function writePbm(path, image) {
  writeFileSync(path, Buffer.concat([Buffer.from(`P4\n${image.width} ${image.height}\n`), Buffer.from(image.data)]));
}

// The pages of a TIFF file as libtiff's tifftopnm decodes them; `byRow` for
// orientations 5 to 8, which its whole-image reading turns wrongly (row by
// row it reads no tiles).
export function libtiffPages(path, { byRow = false } = {}) {
  return readPbms(run('tifftopnm', byRow ? ['-byrow', path] : [path]));
}

export function memo() {
  return readPbms(readFileSync(memoPath))[0];
}

// A part of an image: rows y0..y0+h-1, columns from 0 to width - 1.
export function crop(image, width, y0, h) {
  return readPbms(run('pamcut', ['-left', '0', '-top', String(y0), '-width', String(width), '-height', String(h)], {
    input: Buffer.concat([Buffer.from(`P4\n${image.width} ${image.height}\n`), Buffer.from(image.data)]),
  }))[0];
}

// The first row at which two images of the same width differ, or -1; the
// bits past the width in a row's last byte do not count.
export function firstDifferentRow(a, b) {
  if (a.width !== b.width) return 0;
  const stride = Math.ceil(a.width / 8);
  const last = (0xff << (stride * 8 - a.width)) & 0xff;
  const rows = Math.max(a.height, b.height);
  for (let y = 0; y < rows; y++) {
    if (y >= a.height || y >= b.height) return y;
    const end = (y + 1) * stride - 1;
    for (let i = y * stride; i < end; i++) if (a.data[i] !== b.data[i]) return y;
    if ((a.data[end] ^ b.data[end]) & last) return y;
  }
  return -1;
}

// The image with every row twice.
export function doubled(image) {
  const stride = Math.ceil(image.width / 8);
  const data = new Uint8Array(stride * image.height * 2);
  for (let y = 0; y < image.height; y++) {
    const row = image.data.subarray(y * stride, (y + 1) * stride);
    data.set(row, 2 * y * stride);
    data.set(row, (2 * y + 1) * stride);
  }
  return { width: image.width, height: image.height * 2, data };
}

// The fixture files the API and viewer tests share, in `dir`:
//   multi.tif    four pages of the memo: g4 at 204 x 98 dpi, g3-2d at 200 dpi, g3 stored least
//                significant bit first, and g4 min-is-black in strips of 7 rows
//   memo.g3      a headerless one-dimensional Group 3 stream (libtiff's one strip of the memo)
//   damaged.tif  a one-strip Group 4 page whose strip is overwritten from row `damagedFrom` on
//   damaged.pbm  that page's rows before the damage, as tifftopnm gives the undamaged file
export function makeFixtures(dir) {
  const tiff = (name, args, input = memoPath) => {
    const path = join(dir, name);
    run('pnmtotiff', [...args, '-output', path, input]);
    return path;
  };
  const pages = [
    tiff('a.tif', ['-g4', '-xresolution', '204', '-yresolution', '98']),
    tiff('b.tif', ['-g3', '-2d', '-xresolution', '200', '-yresolution', '200']),
    tiff('c.tif', ['-g3', '-lsb2msb', '-xresolution', '204', '-yresolution', '196']),
    tiff('d.tif', ['-g4', '-minisblack', '-rowsperstrip', '7']),
  ];
  const multi = join(dir, 'multi.tif');
  run('tiffcp', [...pages, multi]);

  const g3tif = tiff('g3one.tif', ['-g3', '-rowsperstrip', '100000']);
  const g3 = join(dir, 'memo.g3');
  writeFileSync(g3, firstStrip(g3tif));

  // Group 4 codes of the rows from 600 on overwritten by a pattern that no
  // row decodes from.
  const g4tif = tiff('g4one.tif', ['-g4', '-rowsperstrip', '100000']);
  const [offset, length] = stripPlace(g4tif);
  const file = readFileSync(g4tif);
  const clean = libtiffPages(g4tif)[0];
  const damagedFrom = 600;
  const codedBefore = encodedLength(clean, damagedFrom);
  for (let i = offset + codedBefore; i < offset + length; i++) file[i] = i % 3 === 0 ? 0x00 : 0x0f;
  const damaged = join(dir, 'damaged.tif');
  writeFileSync(damaged, file);
  return { multi, g3, damaged, damagedFrom, clean, dir };
}

// How many bytes libtiff's Group 4 codes of the first `rows` rows take (the
// byte where the codes of row `rows` begin, rounded down).
function encodedLength(image, rows) {
  const dir = mkdtempSync(join(tmpdir(), 'qffaxu-cut-'));
  try {
    const top = join(dir, 'top.pbm');
    writePbm(top, crop(image, image.width, 0, rows));
    const tif = join(dir, 'top.tif');
    run('pnmtotiff', ['-g4', '-rowsperstrip', '100000', '-output', tif, top]);
    // The top's codes end with an end-of-block code and padding.
    return stripPlace(tif)[1] - 4;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Where strip 0 of a TIFF file lies: [offset, byte count], as tiffinfo lists them.
export function stripPlace(path) {
  const listing = run('tiffinfo', ['-s', path]).toString();
  const m = /\n\s*0:\s*\[\s*(\d+),\s*(\d+)\]/.exec(listing);
  if (!m) throw new Error(`tiffinfo lists no strips for ${path}:\n${listing}`);
  return [Number(m[1]), Number(m[2])];
}

// The bytes of strip 0 of a TIFF file, where tiffinfo lists it.
export function firstStrip(path) {
  const [offset, length] = stripPlace(path);
  return new Uint8Array(readFileSync(path).subarray(offset, offset + length));
}
