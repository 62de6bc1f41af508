// Pictures of what the X server shows, taken with the program's own screen capture
// (the probe's desktop_screenshot) rather than through WebDriver, whose screenshot
// is a fresh rendering of the page and so cannot show a stale paint. PNG files are
// written here too, so no image tool is needed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { tool } from './processes.mjs';

const PROBE = process.env.TAVRIN_PROBE;

// The screen, or the part of it in `rect`, as {width, height, rgb} (3 bytes a
// pixel, top row first).
export function captureScreen(rect = null) {
  if (!PROBE) throw new Error('TAVRIN_PROBE must name the tavrin-probe executable');
  const dir = mkdtempSync(join(tmpdir(), 'tavrin-shot-'));
  try {
    const out = execFileSync(PROBE, ['tool', 'desktop_screenshot', '{}', '--work-dir', dir], {
      encoding: 'utf8',
      env: process.env,
      timeout: 20000,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const saved = out.match(/Screenshot saved: (\S+\.bmp)/);
    if (!saved) throw new Error(`no screenshot: ${out}`);
    return readBmp(readFileSync(saved[1]), rect);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function readBmp(buf, rect) {
  if (buf.toString('latin1', 0, 2) !== 'BM') throw new Error('not a BMP file');
  const offset = buf.readUInt32LE(10);
  const width = buf.readInt32LE(18);
  const rawHeight = buf.readInt32LE(22);
  const bpp = buf.readUInt16LE(28);
  if (bpp !== 24 && bpp !== 32) throw new Error(`unsupported BMP depth ${bpp}`);
  const height = Math.abs(rawHeight);
  const stride = Math.ceil((width * bpp) / 32) * 4;
  const step = bpp / 8;
  // Only the pixels asked for: converting a whole screen is slow on a busy machine.
  const x0 = Math.max(0, rect?.x ?? 0);
  const y0 = Math.max(0, rect?.y ?? 0);
  const w = Math.max(0, Math.min(width, rect ? rect.x + rect.width : width) - x0);
  const h = Math.max(0, Math.min(height, rect ? rect.y + rect.height : height) - y0);
  const rgb = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++) {
    // Bottom-up unless the height is negative.
    const sy = y0 + y;
    const row = offset + (rawHeight > 0 ? height - 1 - sy : sy) * stride + x0 * step;
    for (let x = 0; x < w; x++) {
      const at = row + x * step;
      const to = (y * w + x) * 3;
      rgb[to] = buf[at + 2];
      rgb[to + 1] = buf[at + 1];
      rgb[to + 2] = buf[at];
    }
  }
  return { width: w, height: h, rgb };
}

// The window's rectangle on the screen (its inside, without the frame).
export function windowRect(window) {
  const info = tool('xwininfo', ['-id', window]) ?? '';
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const rect = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
  if (Object.values(rect).some((v) => !Number.isFinite(v))) throw new Error(`no geometry for window ${window}`);
  return rect;
}

// What the window shows now.
export function captureWindow(window) {
  return captureScreen(windowRect(window));
}

// Pixels of `image` inside `rect` (image coordinates) for which `test(r, g, b)` holds.
export function countPixels(image, rect, test) {
  let n = 0;
  const x1 = Math.min(image.width, rect.x + rect.width);
  const y1 = Math.min(image.height, rect.y + rect.height);
  for (let y = Math.max(0, rect.y); y < y1; y++) {
    for (let x = Math.max(0, rect.x); x < x1; x++) {
      const at = (y * image.width + x) * 3;
      if (test(image.rgb[at], image.rgb[at + 1], image.rgb[at + 2])) n++;
    }
  }
  return n;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function writePng(path, { width, height, rgb }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // truecolour
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  writeFileSync(
    path,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', ihdr),
      chunk('IDAT', deflateSync(raw)),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  );
}

// Writes `file` (a PNG) of the screen, or of `window` only; throws when it cannot, so a
// picture a test takes is never silently missing.
export function takePicture(file, window) {
  const image = window ? captureWindow(window) : captureScreen();
  if (image.width === 0 || image.height === 0) throw new Error(`nothing to picture for ${file}`);
  mkdirSync(join(file, '..'), { recursive: true });
  writePng(file, image);
}
