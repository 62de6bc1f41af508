// Pictures of the test desktop: the screen as tavrin-probe's desktop_screenshot takes
// it (XGetImage of the root window, a BMP), cut to a window when asked, written as PNG.
// WebDriver's own screenshot stalls once the page has changed under Xvfb, so it is not used.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { tool } from './processes.mjs';

const PROBE = process.env.TAVRIN_PROBE;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A 24- or 32-bit BMP, cut to `box` ({x, y, width, height}, screen pixels) when given.
export function bmpToPng(bmp, box) {
  if (bmp.toString('ascii', 0, 2) !== 'BM') throw new Error('not a BMP');
  const offset = bmp.readUInt32LE(10);
  const width = bmp.readInt32LE(18);
  const rawHeight = bmp.readInt32LE(22);
  const height = Math.abs(rawHeight);
  const bytesPerPixel = bmp.readUInt16LE(28) / 8;
  if (bytesPerPixel !== 3 && bytesPerPixel !== 4) throw new Error(`a BMP of ${bytesPerPixel * 8} bits`);
  const stride = Math.ceil((width * bytesPerPixel) / 4) * 4;
  const x0 = Math.max(0, box?.x ?? 0);
  const y0 = Math.max(0, box?.y ?? 0);
  const w = Math.min(width - x0, box?.width ?? width);
  const h = Math.min(height - y0, box?.height ?? height);
  if (w <= 0 || h <= 0) throw new Error('the window lies off the screen');
  const raw = Buffer.alloc(h * (1 + w * 3));
  for (let y = 0; y < h; y++) {
    const sy = y0 + y;
    const row = offset + (rawHeight > 0 ? height - 1 - sy : sy) * stride;
    const out = y * (1 + w * 3);
    for (let x = 0; x < w; x++) {
      const p = row + (x0 + x) * bytesPerPixel;
      raw[out + 1 + x * 3] = bmp[p + 2];
      raw[out + 2 + x * 3] = bmp[p + 1];
      raw[out + 3 + x * 3] = bmp[p];
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The window's place on the screen, frame included when the window manager gives one.
function windowBox(window) {
  const info = tool('xwininfo', ['-id', window, '-frame']) ?? '';
  const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) ?? [])[1]);
  const box = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  if (Object.values(box).some(Number.isNaN)) throw new Error(`no geometry for window ${window}`);
  return box;
}

// Writes `file` (a PNG) of the screen, or of `window` only; throws when it cannot.
export function takePicture(file, window) {
  if (!PROBE) throw new Error('TAVRIN_PROBE must name tavrin-probe to take pictures');
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-picture-'));
  try {
    execFileSync(PROBE, ['tool', 'desktop_screenshot', '{}', '--work-dir', dir], { stdio: 'ignore', timeout: 30000 });
    const bmp = readdirSync(dir).find((f) => f.endsWith('.bmp'));
    if (!bmp) throw new Error('desktop_screenshot wrote no picture');
    const png = bmpToPng(readFileSync(join(dir, bmp)), window ? windowBox(window) : undefined);
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(file, png);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
