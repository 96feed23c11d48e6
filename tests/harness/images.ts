// Small real image files for end-to-end tests, written without any tooling.

/** A 1 × 1 GIF whose one pixel is red. */
export const tinyGif = Buffer.from("47494638396101000100800000ff000000000021f90401000000002c00000000010001000002024401003b", "hex");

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
