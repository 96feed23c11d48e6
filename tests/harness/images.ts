// Small real image files for end-to-end tests, written without any tooling.
import { deflateSync } from "node:zlib";

/** A 1 × 1 GIF whose one pixel is red. */
export const tinyGif = Buffer.from("47494638396101000100800000ff000000000021f90401000000002c00000000010001000002024401003b", "hex");

/**
 * A 1 × 1 frame on a 3000 × 3000 screen: a few bytes to copy, but its
 * thumbnail resamples 9 megapixels, so each import keeps a worker busy a while.
 */
export function slowThumbnailGif(): Buffer {
  const gif = Buffer.from(tinyGif);
  gif.writeUInt16LE(3000, 6);
  gif.writeUInt16LE(3000, 8);
  return gif;
}

/** Width and height of a baseline or progressive JPEG, read from its frame header. */
export function jpegSize(bytes: Buffer): { width: number; height: number; progressive: boolean } {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error("not a JPEG");
  let i = 2;
  while (i < bytes.length) {
    if (bytes[i] !== 0xff) throw new Error("bad JPEG marker");
    const marker = bytes[i + 1];
    const len = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7), progressive: marker === 0xc2 };
    i += 2 + len;
  }
  throw new Error("no frame header");
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, body: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, crc]);
}

/** An 8-bit RGB PNG from its scanlines (each a filter byte, then width × 3 bytes), deflated at `level`. */
export function rgbPng(width: number, height: number, rows: Buffer, level = 6): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from("89504e470d0a1a0a", "hex"),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** An RGB PNG with a diagonal two-colour gradient and a disc; `seed` picks the colours and the disc's place. */
export function colourPng(width: number, height: number, seed: number): Buffer {
  const hue = (seed * 47) % 360;
  const rgb = (h: number, l: number): [number, number, number] => {
    const a = 0.55 * Math.min(l, 1 - l);
    const f = (n: number) => {
      const k = (n + h / 30) % 12;
      return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
    };
    return [f(0), f(8), f(4)];
  };
  const c1 = rgb(hue, 0.45);
  const c2 = rgb((hue + 60) % 360, 0.7);
  const disc = rgb((hue + 180) % 360, 0.6);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  const cx = width * (0.3 + ((seed * 13) % 40) / 100);
  const cy = height * 0.5;
  const r2 = (Math.min(width, height) * 0.25) ** 2;
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const t = (x / width + y / height) / 2;
      const inDisc = (x - cx) ** 2 + (y - cy) ** 2 < r2;
      for (let ch = 0; ch < 3; ch++) rows[row + 1 + x * 3 + ch] = inDisc ? disc[ch] : Math.round(c1[ch] * (1 - t) + c2[ch] * t);
    }
  }
  return rgbPng(width, height, rows);
}

/** A 16 × 16 lossless WebP, one teal frame (libvips' encoder; its EXIF block left in). */
export const stillWebp = Buffer.from(
  "52494646f200000057454250565038580a000000080000000f00000f00005650384c110000002f0fc003000750d052d4b2ff8188e87f000045584946ba00000045786966000049492a000800000006001201030001000000010000001a01050001000000560000001b010500010000005e0000002801030001000000020000001302030001000000010000006987040001000000660000000000000038630000e803000038630000e8030000060000900700040000003032313001910700040000000102030000a00700040000003031303001a0030001000000ffff000002a00400010000001000000003a00400010000001000000000000000",
  "hex",
);

/** A 16 × 16 animated WebP: an orange frame, then a blue one, 100 ms each. */
export const animatedWebp = Buffer.from(
  "524946464a01000057454250565038580a0000000a0000000f00000f0000414e494d06000000ffffffff0000414e4d462a0000000000000000000f00000f0000640000025650384c110000002f0fc003000750c6c297a2ff8188e87f0000414e4d462a0000000000000000000f00000f0000640000005650384c110000002f0fc003000750a87a94bbff8188e87f000045584946ba00000045786966000049492a000800000006001201030001000000010000001a01050001000000560000001b010500010000005e0000002801030001000000020000001302030001000000010000006987040001000000660000000000000038630000e803000038630000e8030000060000900700040000003032313001910700040000000102030000a00700040000003031303001a0030001000000ffff000002a00400010000001000000003a00400010000002000000000000000",
  "hex",
);

/**
 * An animated GIF of `frames` frames (looping, `delayCs` hundredths of a second
 * each), every pixel's colour index given by `pixel` into `palette` (at most
 * 128 RGB colours). Written without compression: 8-bit codes with a clear code
 * every 100 pixels, so the code width never grows and every decoder reads it.
 */
export function animatedGif(
  width: number,
  height: number,
  palette: [number, number, number][],
  frames: number,
  pixel: (x: number, y: number, frame: number) => number,
  delayCs = 20,
): Buffer {
  const CLEAR = 128;
  const END = 129;
  const u16 = (n: number) => [n & 0xff, n >> 8];
  const bytes: number[] = [...Buffer.from("GIF89a"), ...u16(width), ...u16(height), 0xf6, 0, 0];
  for (let i = 0; i < 128; i++) bytes.push(...(palette[i] ?? [0, 0, 0]));
  bytes.push(0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0"), 0x03, 0x01, 0, 0, 0);
  for (let f = 0; f < frames; f++) {
    bytes.push(0x21, 0xf9, 0x04, 0x00, ...u16(delayCs), 0x00, 0x00);
    bytes.push(0x2c, 0, 0, 0, 0, ...u16(width), ...u16(height), 0x00, 0x07);
    const codes: number[] = [];
    for (let i = 0; i < width * height; i++) {
      if (i % 100 === 0) codes.push(CLEAR);
      codes.push(pixel(i % width, Math.floor(i / width), f) & 0x7f);
    }
    codes.push(END);
    for (let i = 0; i < codes.length; i += 255) {
      const block = codes.slice(i, i + 255);
      bytes.push(block.length, ...block);
    }
    bytes.push(0x00);
  }
  bytes.push(0x3b);
  return Buffer.from(bytes);
}
