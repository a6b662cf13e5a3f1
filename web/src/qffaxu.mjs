// qffaxu: CCITT fax pages in Node and browsers.  The codec is the WebAssembly
// module built from the C++ sources (qffaxu_core.mjs, qffaxu.wasm); TIFF
// directories are read by UTIF.js, and every fax-coded strip or tile is
// decoded by the codec.  The declarations in qffaxu.d.ts document each export.
import createCore from './qffaxu_core.mjs';

const FORMATS = { g3: 66, 'g3-2d': 67, g4: 68, mh: 162 };
const CODINGS = { 66: 'g3', 67: 'g3-2d', 68: 'g4', 162: 'mh' };
const HEADERED = 121;
const OK = 1;
const MAX_WIDTH = 199999;
// The most pixel bytes one page may take (a 46000-pixel square).
const MAX_IMAGE_BYTES = 256 * 1024 * 1024;
const RESULTS = {
  [-1]: 'out of memory',
  [-7]: 'the coded data ran out',
  [-11]: 'the row width is negative',
  [-12]: 'the row width is too large',
  [-13]: 'an argument is missing or invalid',
  [-149]: 'the decoder failed internally',
  [-290]: 'the coded data does not fit the buffer',
};

let core = null;
let starting = null;
let utif = null;

/** Loads the WebAssembly module; resolves when the other functions may be called. */
export function init(options = {}) {
  if (core) return Promise.resolve();
  if (!starting) {
    starting = start(options).catch((error) => {
      starting = null;
      throw error instanceof Error ? error : new Error(String(error));
    });
  }
  return starting;
}

async function start(options) {
  let wasm = options.wasm;
  if (wasm === undefined) {
    const url = new URL('qffaxu.wasm', import.meta.url);
    if (url.protocol === 'file:') {
      const { readFile } = await import('node:fs/promises');
      wasm = await readFile(url);
    } else {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`qffaxu: cannot load ${url}: HTTP ${response.status}`);
      wasm = await response.arrayBuffer();
    }
  }
  const binary = wasm instanceof ArrayBuffer ? new Uint8Array(wasm) : wasm;
  if (!(binary instanceof Uint8Array)) throw new Error('qffaxu: init({wasm}) takes the bytes of qffaxu.wasm');
  const module = await createCore({ wasmBinary: binary, print: () => {}, printErr: () => {} });
  utif = options.utif ?? globalThis.UTIF ?? (await import('utif').then((m) => m.default ?? m, () => null));
  core = module;
}

function ready() {
  if (!core) throw new Error('qffaxu: call init() and wait for it first');
  return core;
}

function bytesOf(value, what) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new Error(`qffaxu: ${what} must be a Uint8Array or an ArrayBuffer`);
}

function formatOf(coding) {
  const format = FORMATS[coding];
  if (format === undefined) throw new Error(`qffaxu: coding must be one of ${Object.keys(FORMATS).join(', ')}, not ${coding}`);
  return format;
}

function checkSize(width, height) {
  if (!Number.isInteger(width) || width < 1 || width > MAX_WIDTH)
    throw new Error(`qffaxu: the width is a whole number from 1 to ${MAX_WIDTH}, not ${width}`);
  if (height !== undefined && (!Number.isInteger(height) || height < 1))
    throw new Error(`qffaxu: the height is a whole number of at least 1, not ${height}`);
  if (height !== undefined && Math.ceil(width / 8) * height > MAX_IMAGE_BYTES)
    throw new Error(`qffaxu: a page of ${width} x ${height} pixels is larger than qffaxu decodes`);
}

function failure(what, result) {
  return new Error(`qffaxu: ${what}: ${RESULTS[result] ?? `result ${result}`}`);
}

// Blocks of the module's memory for one call, freed together.
class Blocks {
  constructor(module) {
    this.module = module;
    this.list = [];
  }
  alloc(size) {
    const p = this.module._qw_alloc(size);
    if (!p) throw new Error('qffaxu: out of memory');
    this.list.push(p);
    return p;
  }
  copyIn(bytes) {
    const p = this.alloc(bytes.length);
    this.module.HEAPU8.set(bytes, p);
    return p;
  }
  free() {
    for (const p of this.list) this.module._qw_free(p);
    this.list = [];
  }
}

function call(fn) {
  const blocks = new Blocks(ready());
  try {
    return fn(blocks.module, blocks);
  } finally {
    blocks.free();
  }
}

// Decodes rows of a headerless stream: {data, damaged}, rows of ceil(width / 8) bytes.
function decodeRows(bytes, format, width, height, lsb) {
  return call((m, blocks) => {
    const size = m._qw_image_size(width, height);
    if (size === 0) throw new Error(`qffaxu: a page of ${width} x ${height} pixels is too large`);
    const input = blocks.copyIn(bytes);
    const image = blocks.alloc(size);
    const flag = blocks.alloc(4);
    const r = m._qw_decode(input, bytes.length, format, width, height, lsb ? 1 : 0, image, flag);
    if (r !== OK) throw failure('cannot decode', r);
    const n = Math.ceil(width / 8) * height;
    return { data: m.HEAPU8.slice(image, image + n), damaged: m.HEAP32[flag >> 2] !== 0 };
  });
}

// True when `height` rows of the stream are damaged (or not all there); the
// rows are only checked, not painted.
function checkRows(bytes, format, width, height, lsb) {
  return call((m, blocks) => {
    const input = blocks.copyIn(bytes);
    const flag = blocks.alloc(4);
    const r = m._qw_check(input, bytes.length, format, width, height, lsb ? 1 : 0, flag);
    if (r !== OK) throw failure('cannot check', r);
    return m.HEAP32[flag >> 2] !== 0;
  });
}

/**
 * Decodes a headerless stream into packed rows (most significant bit first,
 * 1 = black).  Without a height, Group 3 streams are measured by the codec's
 * probe; Group 4 and mh streams take the rows that decode without damage.
 */
export function decode(bytes, options = {}) {
  ready();
  const input = bytesOf(bytes, 'the coded data');
  const { coding, width, height } = options;
  const format = formatOf(coding);
  checkSize(width, height);
  let lsb = !!options.lsb;
  if (height !== undefined) return { width, height, ...decodeRows(input, format, width, height, lsb) };
  if (format === FORMATS.g3 || format === FORMATS['g3-2d']) {
    const found = probe(input);
    if (!found || found.headered || (found.coding !== 'g3' && found.coding !== 'g3-2d'))
      throw new Error(`qffaxu: the probe finds no ${coding} rows to measure; give the height`);
    if (options.lsb === undefined) lsb = found.lsb;
    const rows = input.subarray(found.offset);
    checkSize(width, found.height);
    return { width, height: found.height, ...decodeRows(rows, format, width, found.height, lsb) };
  }
  return decodeUnmeasured(input, format, width, lsb);
}

// Group 4 and mh streams carry no row count: the page is the longest run of
// rows that decodes without damage, found by doubling and then halving.  The
// page counts as damaged when coding those rows again gives much less than
// the stream holds (its data go on past them).
function decodeUnmeasured(input, format, width, lsb) {
  const limit = Math.min(8 * input.length + 8, Math.floor(MAX_IMAGE_BYTES / Math.ceil(width / 8)));
  // Rows asked for past a Group 4 end-of-block code are white and clean, so
  // the rows are counted on the data without that code.
  const counted = format === FORMATS.g4 ? withoutEndOfBlock(input, lsb) : input;
  const clean = (rows) => !checkRows(counted, format, width, rows, lsb);
  let good = 0;
  let bad = 0;
  for (let rows = 64; ; rows *= 2) {
    const tried = Math.min(rows, limit);
    if (!clean(tried)) {
      bad = tried;
      break;
    }
    good = tried;
    if (tried === limit) break;
  }
  while (bad - good > 1) {
    const mid = good + Math.floor((bad - good) / 2);
    if (clean(mid)) good = mid;
    else bad = mid;
  }
  if (good === 0) throw new Error(`qffaxu: no row of the ${CODINGS[format]} stream decodes cleanly at width ${width}`);
  const page = { width, height: good, ...decodeRows(input, format, width, good, lsb) };
  const again = encode(page, { coding: CODINGS[format], lsb });
  page.damaged = again.length + 16 + (input.length >> 4) < input.length;
  return page;
}

// A copy of Group 4 data with the two 1 bits of its closing end-of-block
// code (two end-of-line codes, zero fill after them) cleared; the data as
// they are when they end otherwise.
function withoutEndOfBlock(input, lsb) {
  const data = input.slice();
  let end = data.length;
  while (end > 0 && data[end - 1] === 0) end--;
  if (end < 3) return input;
  // Bit i counted in the data's own bit order.
  const shift = (i) => (lsb ? i & 7 : 7 - (i & 7));
  const bit = (i) => (data[i >> 3] >> shift(i)) & 1;
  let last = end * 8 - 1;
  while (!bit(last)) last--;
  if (last < 23 || !bit(last - 12)) return input;
  for (let i = last - 23; i < last; i++) if (i !== last - 12 && bit(i)) return input;
  for (const i of [last, last - 12]) data[i >> 3] &= ~(1 << shift(i));
  return data;
}

/** Codes packed rows (ceil(width / 8) bytes each, 1 = black) as a headerless stream. */
export function encode(image, options = {}) {
  ready();
  const { width, height } = image ?? {};
  const format = formatOf(options.coding);
  checkSize(width, height);
  if (height === undefined) throw new Error('qffaxu: the image has no height');
  const data = bytesOf(image.data, 'the image data');
  const need = Math.ceil(width / 8) * height;
  if (data.length < need) throw new Error(`qffaxu: ${width} x ${height} pixels take ${need} bytes, the data hold ${data.length}`);
  return call((m, blocks) => {
    const rows = blocks.copyIn(data.subarray(0, need));
    const out = blocks.alloc(8);
    const r = m._qw_encode(rows, width, height, format, options.lsb ? 1 : 0, out, out + 4);
    const coded = m.HEAPU32[out >> 2];
    const length = m.HEAPU32[(out >> 2) + 1];
    if (coded) blocks.list.push(coded);
    if (r !== OK) throw failure('cannot code the page', r);
    return m.HEAPU8.slice(coded, coded + length);
  });
}

/**
 * The codec's probe: a headerless Group 3 stream's coding, size, bit order
 * and data offset, or a headered fax file's (offset 512); null when it finds
 * neither.
 */
export function probe(bytes) {
  ready();
  const input = bytesOf(bytes, 'the data');
  return call((m, blocks) => {
    const data = blocks.copyIn(input);
    const found = blocks.alloc(32);
    const r = m._qw_probe(data, input.length, found);
    if (r === 0) return null;
    if (r !== OK) throw failure('cannot probe', r);
    const v = m.HEAP32.slice(found >> 2, (found >> 2) + 8);
    const headered = v[0] === HEADERED;
    return {
      coding: CODINGS[v[5]],
      width: v[1],
      height: v[2],
      lsb: v[4] !== 0,
      offset: v[3],
      headered,
      xDpi: headered ? v[6] : 0,
      yDpi: headered ? v[7] : 0,
    };
  });
}

// ---- TIFF ------------------------------------------------------------------

const TYPE_SIZES = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4 };
const MAX_PAGES = 100000;

// Tags whose values UTIF.js follows to further directories (SubIFDs, Exif,
// maker notes, DNG private data) without the checks below; a page needs
// none of them, so they are renamed in our copy of the file before it reads.
const FOLLOWED_TAGS = new Set([330, 34665, 37500, 50740]);

// The image directories, read by UTIF.js one at a time along the chain.  Each
// directory's entries are first checked to lie inside the file, so that no
// count a damaged file claims makes the reader loop over it; the chain ends
// at a directory that does not, or at one already read.
function readDirectories(data) {
  if (data.length < 8) throw new Error('qffaxu: not a TIFF file (too short)');
  const order = String.fromCharCode(data[0], data[1]);
  if (order !== 'II' && order !== 'MM') throw new Error('qffaxu: not a TIFF file');
  const bin = order === 'II' ? utif._binLE : utif._binBE;
  const magic = bin.readUshort(data, 2);
  if (magic === 43) throw new Error('qffaxu: BigTIFF files are not read');
  if (magic !== 42) throw new Error('qffaxu: not a TIFF file');
  const ifds = [];
  const seen = new Set();
  let broken = false;
  let offset = bin.readUint(data, 4);
  while (offset !== 0 && ifds.length < MAX_PAGES) {
    if (seen.has(offset) || !directoryFits(data, bin, offset)) {
      broken = true;
      break;
    }
    seen.add(offset);
    const count = ifds.length;
    try {
      utif._readIFD(bin, data, offset, ifds, 0, false);
    } catch {
      ifds.length = count;
      broken = true;
      break;
    }
    offset = bin.readUint(data, offset + 2 + 12 * bin.readUshort(data, offset));
  }
  return { ifds, broken };
}

// True when every entry's values lie inside the file; renames the followed tags.
function directoryFits(data, bin, offset) {
  if (offset + 2 > data.length) return false;
  const entries = bin.readUshort(data, offset);
  if (offset + 2 + 12 * entries + 4 > data.length) return false;
  for (let i = 0; i < entries; i++) {
    const at = offset + 2 + 12 * i;
    const size = (TYPE_SIZES[bin.readUshort(data, at + 2)] ?? 0) * bin.readUint(data, at + 4);
    if (size > 4 && bin.readUint(data, at + 8) + size > data.length) return false;
    // Tag 65535, the same bytes in either byte order.
    if (FOLLOWED_TAGS.has(bin.readUshort(data, at))) data.fill(0xff, at, at + 2);
  }
  return true;
}

const tag = (ifd, n, fallback) => (ifd['t' + n] && ifd['t' + n].length ? ifd['t' + n][0] : fallback);

function resolution(ifd, width) {
  const x = tag(ifd, 282, 0);
  const y = tag(ifd, 283, 0);
  if (!(x > 0) || !(y > 0)) return width === 1728 ? [204, 196] : [200, 200];
  const scale = tag(ifd, 296, 2) === 3 ? 2.54 : 1;
  return [Math.round(x * scale), Math.round(y * scale)];
}

function ccittFormat(ifd) {
  switch (tag(ifd, 259, 1)) {
    case 2:
      return FORMATS.mh;
    case 3:
      return tag(ifd, 292, 0) & 1 ? FORMATS['g3-2d'] : FORMATS.g3;
    case 4:
      return FORMATS.g4;
    default:
      return 0;
  }
}

// A fax-coded page: each strip decoded into its rows of the page, strips
// that are missing or start past the end of the file left white.
function decodeStrips(data, ifd, format, width, height, lsb) {
  const offsets = ifd.t273 ?? [];
  const counts = ifd.t279 ?? [];
  const perStrip = Math.max(1, Math.min(tag(ifd, 278, height), height));
  const stride = Math.ceil(width / 8);
  const page = new Uint8Array(stride * height);
  let damaged = false;
  for (let s = 0, y = 0; y < height; s++, y += perStrip) {
    const rows = Math.min(perStrip, height - y);
    const start = offsets[s];
    if (start === undefined || start >= data.length) {
      damaged = true;
      continue;
    }
    const end = Math.min(data.length, counts[s] > 0 ? start + counts[s] : data.length);
    const strip = decodeRows(data.subarray(start, end), format, width, rows, lsb);
    page.set(strip.data, y * stride);
    damaged ||= strip.damaged;
  }
  return { data: page, damaged };
}

function decodeTiles(data, ifd, format, width, height, lsb) {
  const tileWidth = tag(ifd, 322, 0);
  const tileHeight = tag(ifd, 323, 0);
  const offsets = ifd.t324 ?? [];
  const counts = ifd.t325 ?? [];
  const tiles = Math.ceil(width / tileWidth) * Math.ceil(height / tileHeight);
  if (!(tileWidth > 0) || !(tileHeight > 0) || offsets.length < tiles || counts.length < tiles)
    throw new Error('qffaxu: the tile tables do not cover the page');
  return call((m, blocks) => {
    const size = m._qw_image_size(width, height);
    if (size === 0) throw new Error(`qffaxu: a page of ${width} x ${height} pixels is too large`);
    const file = blocks.copyIn(data);
    const table = blocks.alloc(8 * tiles);
    m.HEAPU32.set(offsets.slice(0, tiles), table >> 2);
    m.HEAPU32.set(counts.slice(0, tiles), (table >> 2) + tiles);
    const image = blocks.alloc(size);
    const flag = blocks.alloc(4);
    const r = m._qw_decode_tiles(file, data.length, format, lsb ? 1 : 0, width, height, tileWidth, tileHeight,
      table, table + 4 * tiles, tiles, image, flag);
    if (r !== OK) throw failure('cannot decode the tiles', r);
    return { data: m.HEAPU8.slice(image, image + Math.ceil(width / 8) * height), damaged: m.HEAP32[flag >> 2] !== 0 };
  });
}

// The compressions that UTIF.js decodes here: none and PackBits.  (Its LZW
// decoder reads on past the data while no end code comes, so a damaged LZW
// strip would never return, and its Deflate pages came out black.)
const UTIF_COMPRESSIONS = new Set([1, 32773]);

// A page in another compression, decoded by UTIF.js into rows with 1 =
// black: bilevel pixels as stored (min-is-black ones inverted), grey and
// colour pixels black below half luminance (blended over white by alpha).
function decodeOther(buffer, ifd, ifds, width, height) {
  utif.decodeImage(buffer, ifd, ifds);
  const stride = Math.ceil(width / 8);
  const out = new Uint8Array(stride * height);
  const photometric = tag(ifd, 262, 0);
  if (tag(ifd, 258, 1) === 1 && tag(ifd, 277, 1) === 1 && photometric <= 1) {
    out.set(ifd.data.subarray(0, out.length));
    if (photometric === 1) for (let i = 0; i < out.length; i++) out[i] = ~out[i];
    return out;
  }
  const rgba = utif.toRGBA8(ifd);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = 4 * (y * width + x);
      const a = rgba[i + 3];
      const luma = (299 * rgba[i] + 587 * rgba[i + 1] + 114 * rgba[i + 2]) / 255;
      if ((luma * a + 1000 * (255 - a)) / 255 < 500) out[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return out;
}

function clearPadding(data, width, height) {
  const stride = Math.ceil(width / 8);
  const spare = stride * 8 - width;
  if (!spare) return;
  const mask = (0xff << spare) & 0xff;
  for (let y = 0; y < height; y++) data[y * stride + stride - 1] &= mask;
}

const bitAt = (data, stride, x, y) => (data[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1;

// The page as it is meant to be seen: TIFF orientations 2 to 8 turned into 1.
function orient(data, width, height, orientation) {
  if (orientation <= 1 || orientation > 8) return { data, width, height };
  const swap = orientation >= 5;
  const w = swap ? height : width;
  const h = swap ? width : height;
  const from = Math.ceil(width / 8);
  const to = Math.ceil(w / 8);
  const out = new Uint8Array(to * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      // (sx, sy): the stored pixel that shows at (x, y).
      let sx, sy;
      switch (orientation) {
        case 2: sx = width - 1 - x; sy = y; break;
        case 3: sx = width - 1 - x; sy = height - 1 - y; break;
        case 4: sx = x; sy = height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = height - 1 - x; break;
        case 7: sx = width - 1 - y; sy = height - 1 - x; break;
        default: sx = width - 1 - y; sy = x; break;
      }
      if (bitAt(data, from, sx, sy)) out[y * to + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return { data: out, width: w, height: h };
}

function decodePage(buffer, data, ifd, ifds) {
  const width = tag(ifd, 256, 0);
  const height = tag(ifd, 257, 0);
  checkSize(width, height);
  const photometric = tag(ifd, 262, 0);
  const format = ccittFormat(ifd);
  let page;
  if (format) {
    if (photometric > 1) throw new Error(`qffaxu: a fax-coded page with photometric interpretation ${photometric}`);
    const lsb = tag(ifd, 266, 1) === 2;
    page = ifd.t322 ? decodeTiles(data, ifd, format, width, height, lsb) : decodeStrips(data, ifd, format, width, height, lsb);
    if (photometric === 1) for (let i = 0; i < page.data.length; i++) page.data[i] = ~page.data[i];
  } else if (!UTIF_COMPRESSIONS.has(tag(ifd, 259, 1))) {
    throw new Error(`qffaxu: pages in TIFF compression ${tag(ifd, 259, 1)} are not read`);
  } else {
    let pixels;
    try {
      pixels = decodeOther(buffer, ifd, ifds, width, height);
    } catch (error) {
      throw new Error(`qffaxu: the page cannot be decoded: ${error.message ?? error}`);
    }
    page = { data: pixels, damaged: false };
  }
  clearPadding(page.data, width, height);
  const shown = orient(page.data, width, height, tag(ifd, 274, 1));
  return { data: shown.data, damaged: page.damaged };
}

/**
 * Reads a TIFF file's pages.  Each page's size and resolution are known at
 * once; its pixels are decoded when `data` or `damaged` is first read (and
 * decoded again if the pixels were let go), so a long file costs only the
 * pages that are looked at.
 */
export function readTiff(bytes) {
  ready();
  if (!utif) throw new Error('qffaxu: readTiff needs UTIF.js (the utif package, or a global UTIF)');
  const source = bytesOf(bytes, 'the TIFF file');
  // UTIF.js addresses the file through its buffer: a copy of its own.
  const data = source.slice();
  const buffer = data.buffer;
  let chain;
  try {
    chain = readDirectories(data);
  } catch (error) {
    throw error.message?.startsWith('qffaxu:') ? error : new Error(`qffaxu: the TIFF directories cannot be read: ${error.message}`);
  }
  const { ifds, broken } = chain;
  let images = ifds.filter((ifd) => ifd.t256 && ifd.t257);
  // Reduced-resolution copies of a page (thumbnails) are not pages.
  if (images.length > 1) images = images.filter((ifd) => !(tag(ifd, 254, 0) & 1));
  if (images.length === 0) throw new Error(broken ? 'qffaxu: the TIFF directories are damaged' : 'qffaxu: the TIFF file holds no image');
  return images.map((ifd) => lazyPage(buffer, data, ifd, ifds));
}

function lazyPage(buffer, data, ifd, ifds) {
  const storedWidth = tag(ifd, 256, 0);
  const storedHeight = tag(ifd, 257, 0);
  const swap = tag(ifd, 274, 1) >= 5 && tag(ifd, 274, 1) <= 8;
  const [xStored, yStored] = resolution(ifd, storedWidth);
  let pixels = null;
  let damaged;
  const load = () => {
    const kept = pixels?.deref();
    if (kept) return kept;
    const page = decodePage(buffer, data, ifd, ifds);
    damaged = page.damaged;
    pixels = new WeakRef(page.data);
    return page.data;
  };
  return {
    width: swap ? storedHeight : storedWidth,
    height: swap ? storedWidth : storedHeight,
    xDpi: swap ? yStored : xStored,
    yDpi: swap ? xStored : yStored,
    get data() {
      return load();
    },
    get damaged() {
      if (damaged === undefined) load();
      return damaged;
    },
  };
}

// ---- canvas ------------------------------------------------------------------

/** True when the page's rows are doubled for display (vertical resolution half the horizontal). */
function stretched(page) {
  return page.xDpi > 0 && page.yDpi > 0 && Math.abs(page.xDpi - 2 * page.yDpi) <= page.xDpi * 0.1;
}

/**
 * The page as an ImageData for a canvas: black and white, opaque; with
 * {stretch: true}, a page whose vertical resolution is half its horizontal
 * one has every row twice.
 */
export function toImageData(page, options = {}) {
  if (typeof ImageData !== 'function') throw new Error('qffaxu: toImageData needs ImageData (a browser)');
  const { width, height } = page ?? {};
  checkSize(width, height);
  const data = bytesOf(page.data, 'the page data');
  const stride = Math.ceil(width / 8);
  if (data.length < stride * height) throw new Error('qffaxu: the page data are shorter than its rows');
  const repeat = options.stretch && stretched(page) ? 2 : 1;
  const image = new ImageData(width, height * repeat);
  const pixels = new Uint32Array(image.data.buffer);
  // Little-endian RGBA words: opaque white and opaque black.
  const white = 0xffffffff;
  const black = 0xff000000;
  pixels.fill(white);
  for (let y = 0; y < height; y++) {
    const row = y * stride;
    const base = y * repeat * width;
    for (let b = 0; b < stride; b++) {
      let v = data[row + b];
      if (v === 0) continue;
      const x0 = b << 3;
      for (let k = 0; v !== 0; k++, v = (v << 1) & 0xff) {
        if (v & 0x80 && x0 + k < width) pixels[base + x0 + k] = black;
      }
    }
    if (repeat === 2) pixels.copyWithin(base + width, base, base + width);
  }
  return image;
}
