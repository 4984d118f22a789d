// The QR code the launcher draws (web/launcher.html), as a module matrix:
// byte mode, error-correction level L, versions 1 to 6 (up to 134 bytes),
// mask 0 only, so the same text gives the same symbol on both pages.

/** [data codewords, error-correction codewords per block, blocks] of level L. */
const VERSIONS: readonly (readonly [number, number, number])[] = [
  [19, 7, 1],
  [34, 10, 1],
  [55, 15, 1],
  [80, 20, 1],
  [108, 26, 1],
  [136, 18, 2],
];
/** Format information for level L with mask pattern 0. */
const FORMAT_L_MASK0 = 0x77c4;

// GF(256) with the primitive polynomial 0x11d and α = 2.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255] ?? 0;
}
const mul = (a: number, b: number): number => (a && b ? (EXP[(LOG[a] ?? 0) + (LOG[b] ?? 0)] ?? 0) : 0);

// The Reed–Solomon remainder: `n` error-correction codewords of `data`.
function remainder(data: readonly number[], n: number): number[] {
  let gen = [1];
  for (let i = 0; i < n; i++) {
    const next = new Array<number>(gen.length + 1).fill(0);
    gen.forEach((g, j) => {
      next[j] = (next[j] ?? 0) ^ g;
      next[j + 1] = (next[j + 1] ?? 0) ^ mul(g, EXP[i] ?? 0);
    });
    gen = next;
  }
  const rem = new Array<number>(n).fill(0);
  for (const byte of data) {
    const factor = byte ^ (rem.shift() ?? 0);
    rem.push(0);
    for (let j = 0; j < n; j++) rem[j] = (rem[j] ?? 0) ^ mul(gen[j + 1] ?? 0, factor);
  }
  return rem;
}

// The interleaved data and error-correction codewords of `bytes`.
function codewords(bytes: Uint8Array, [dataCount, ecCount, blocks]: readonly [number, number, number]): number[] {
  const bits: number[] = [];
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, 8);
  for (const b of bytes) put(b, 8);
  put(0, Math.min(4, dataCount * 8 - bits.length));
  while (bits.length % 8) bits.push(0);
  const data: number[] = [];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((v, b) => (v << 1) | b, 0));
  for (let pad = 0xec; data.length < dataCount; pad ^= 0xec ^ 0x11) data.push(pad);

  const per = dataCount / blocks;
  const dataBlocks: number[][] = [];
  const ecBlocks: number[][] = [];
  for (let b = 0; b < blocks; b++) {
    const block = data.slice(b * per, (b + 1) * per);
    dataBlocks.push(block);
    ecBlocks.push(remainder(block, ecCount));
  }
  const out: number[] = [];
  for (let i = 0; i < per; i++) for (const block of dataBlocks) out.push(block[i] ?? 0);
  for (let i = 0; i < ecCount; i++) for (const block of ecBlocks) out.push(block[i] ?? 0);
  return out;
}

/** The symbol of `text` (its UTF-8 bytes) as rows of modules, true for
 * dark, without the quiet zone; null for a text over 134 bytes. */
export function qrModules(text: string): boolean[][] | null {
  const bytes = new TextEncoder().encode(text);
  const index = VERSIONS.findIndex(([dataCount]) => dataCount >= bytes.length + 2);
  const version = VERSIONS[index];
  if (!version) return null;
  const n = 21 + 4 * index;
  const dark = Array.from({ length: n }, () => new Array<boolean>(n).fill(false));
  const fixed = Array.from({ length: n }, () => new Array<boolean>(n).fill(false));
  const set = (r: number, c: number, on: boolean) => {
    const row = dark[r];
    const fixedRow = fixed[r];
    if (!row || !fixedRow || c < 0 || c >= n) return;
    row[c] = on;
    fixedRow[c] = true;
  };

  // Finder patterns with their separators, timing, alignment (versions 2 to 6).
  for (const [r0, c0] of [
    [0, 0],
    [0, n - 7],
    [n - 7, 0],
  ] as const) {
    for (let r = -1; r <= 7; r++) {
      for (let c = -1; c <= 7; c++) {
        const ring = r === 0 || r === 6 || c === 0 || c === 6;
        const core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
        set(r0 + r, c0 + c, r >= 0 && r <= 6 && c >= 0 && c <= 6 && (ring || core));
      }
    }
  }
  for (let i = 8; i <= n - 9; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  if (index >= 1) {
    const a = n - 7;
    for (let r = -2; r <= 2; r++) for (let c = -2; c <= 2; c++) set(a + r, a + c, Math.max(Math.abs(r), Math.abs(c)) !== 1);
  }

  // Both copies of the format information, and the dark module.
  const bit = (i: number) => ((FORMAT_L_MASK0 >>> i) & 1) === 1;
  for (let i = 0; i <= 5; i++) set(8, i, bit(14 - i));
  set(8, 7, bit(8));
  set(8, 8, bit(7));
  set(7, 8, bit(6));
  for (let r = 0; r <= 5; r++) set(r, 8, bit(r));
  for (let i = 0; i < 7; i++) set(n - 1 - i, 8, bit(14 - i));
  for (let i = 0; i < 8; i++) set(8, n - 8 + i, bit(7 - i));
  set(n - 8, 8, true);

  // The data in the zigzag of column pairs, right to left, under mask 0.
  const words = codewords(bytes, version);
  let k = 0;
  for (let right = n - 1, up = true; right >= 1; right -= 2, up = !up) {
    if (right === 6) right = 5;
    for (let step = 0; step < n; step++) {
      const r = up ? n - 1 - step : step;
      for (const c of [right, right - 1]) {
        const row = dark[r];
        if (!row || fixed[r]?.[c]) continue;
        const on = k < words.length * 8 && (((words[k >> 3] ?? 0) >>> (7 - (k & 7))) & 1) === 1;
        k++;
        row[c] = on !== ((r + c) % 2 === 0);
      }
    }
  }
  return dark;
}
