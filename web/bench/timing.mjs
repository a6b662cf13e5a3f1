// The web benchmark's timing, the same in Node and in a browser page: each
// case (one page in one coding, as a one-strip TIFF and its strip) decoded by
// each side in interleaved rounds: every round times every side once, for at
// least `seconds`, the order of the sides turning from round to round; each
// figure is the median over the rounds, each ratio the median of the ratios
// taken within one round.
export const SIDES = {
  // Ours through the API as a page reader uses it: directory and strip.
  ours: ({ qffaxu }, c) => qffaxu.readTiff(c.tiff)[0].data,
  // UTIF.js: its directory reader and its own CCITT decoder, to packed rows.
  utif: ({ UTIF }, c) => {
    const buffer = c.tiff.buffer.slice(c.tiff.byteOffset, c.tiff.byteOffset + c.tiff.byteLength);
    const ifds = UTIF.decode(buffer);
    UTIF.decodeImage(buffer, ifds[0], ifds);
    return ifds[0].data;
  },
  // tiff.js: libtiff in JavaScript, whose one way out is RGBA pixels.
  tiffjs: ({ Tiff }, c) => {
    const tiff = new Tiff({ buffer: c.tiff.buffer.slice(c.tiff.byteOffset, c.tiff.byteOffset + c.tiff.byteLength) });
    const rgba = tiff.readRGBAImage();
    tiff.close();
    return rgba;
  },
};

export function timeSide(fn, libs, c, seconds, now = () => performance.now()) {
  const start = now();
  let runs = 0;
  let elapsed = 0;
  do {
    fn(libs, c);
    runs++;
    elapsed = (now() - start) / 1000;
  } while (elapsed < seconds);
  return elapsed / runs;
}

export const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[v.length >> 1] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// Rows {name, seconds: {side: s}, ratios: {side: median of side/ours}}; a side
// that throws on a case is reported as failing there.
export function runCases(libs, cases, { rounds = 5, seconds = 0.03, now = () => performance.now() } = {}) {
  const names = Object.keys(SIDES);
  return cases.map((c) => {
    const failed = {};
    for (const side of names) {
      try {
        SIDES[side](libs, c);
      } catch (error) {
        failed[side] = String(error?.message ?? error);
      }
    }
    const live = names.filter((s) => !failed[s]);
    const times = Object.fromEntries(live.map((s) => [s, []]));
    for (let r = 0; r < rounds; r++) {
      const order = r % 2 ? [...live].reverse() : live;
      for (const side of order) times[side].push(timeSide(SIDES[side], libs, c, seconds, now));
    }
    const ratio = (side, base) =>
      times[side] && times[base] ? median(times[side].map((t, i) => t / times[base][i])) : null;
    return {
      name: c.name,
      seconds: Object.fromEntries(live.map((s) => [s, median(times[s])])),
      utif: ratio('utif', 'ours'),
      tiffjs: ratio('tiffjs', 'ours'),
      failed,
    };
  });
}
