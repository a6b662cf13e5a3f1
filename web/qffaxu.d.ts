// qffaxu: CCITT fax pages (Group 3, Group 4) decoded and coded in WebAssembly.
// Rows are packed: ceil(width / 8) bytes per row, most significant bit first, 1 = black.

/** A headerless coding: Group 3 one-dimensional, Group 3 two-dimensional, Group 4, or
 * modified Huffman rows without end-of-line codes, each starting on a byte. */
export type Coding = 'g3' | 'g3-2d' | 'g4' | 'mh';

export interface Bitmap {
  width: number;
  height: number;
  /** Packed rows, ceil(width / 8) bytes each, 1 = black. */
  data: Uint8Array;
}

export interface DecodedPage extends Bitmap {
  /** True when the coded data were damaged or ended early; the rows are still given. */
  damaged: boolean;
}

export interface TiffPage extends DecodedPage {
  /** Resolution in dots per inch (204 x 196 at the fax width, else 200, when the file records none). */
  xDpi: number;
  yDpi: number;
}

export interface Probe {
  coding: Coding;
  width: number;
  height: number;
  /** Bytes stored least significant bit first. */
  lsb: boolean;
  /** Where the coded data start (512 in a fax file with a header). */
  offset: number;
  /** A fax file with a 512-byte header, whose fields give the values above. */
  headered: boolean;
  /** A headered file's resolution, else 0. */
  xDpi: number;
  yDpi: number;
}

/**
 * Loads the WebAssembly module: qffaxu.wasm beside this module (read from the file system
 * in Node, fetched in browsers), or the bytes given.  UTIF.js for readTiff is the `utif`
 * package, a global UTIF, or the one given.  Rejects with an Error when loading fails.
 */
export function init(options?: { wasm?: ArrayBuffer | Uint8Array; utif?: unknown }): Promise<void>;

/**
 * Decodes a headerless stream.  Without a height, Group 3 streams are measured by the codec's
 * probe (from the offset and, unless `lsb` is given, in the bit order it finds); Group 4 and
 * mh streams take the rows that decode without damage, damaged when the data go on past them.
 * Throws an Error for bad arguments; damaged data give rows and `damaged: true`.
 */
export function decode(
  bytes: Uint8Array | ArrayBuffer,
  options: { coding: Coding; width: number; height?: number; lsb?: boolean },
): DecodedPage;

/** Codes packed rows as a headerless stream.  Throws an Error for bad arguments. */
export function encode(image: Bitmap, options: { coding: Coding; lsb?: boolean }): Uint8Array;

/** The codec's probe: a headerless Group 3 stream or a headered fax file, or null. */
export function probe(bytes: Uint8Array | ArrayBuffer): Probe | null;

/**
 * The pages of a TIFF file: directories read by UTIF.js, fax-coded strips and tiles decoded by
 * the codec, other pages (uncompressed, PackBits) by UTIF.js and thresholded at half
 * luminance; fill order, photometric interpretation and orientation applied.  Size and
 * resolution are there at once; `data` and `damaged` decode the page when first read
 * (again if its pixels were let go).  Throws an Error for a file it cannot read, and reading
 * `data` throws for a page it cannot decode.
 */
export function readTiff(bytes: Uint8Array | ArrayBuffer): TiffPage[];

/**
 * The page as an opaque black-and-white ImageData (browsers).  With `stretch`, a page whose
 * vertical resolution is half its horizontal one has every row twice.
 */
export function toImageData(page: Bitmap & { xDpi?: number; yDpi?: number }, options?: { stretch?: boolean }): ImageData;
