// Real pointer and key input on an X server through the XTEST extension,
// spoken directly over the server's socket (no xdotool here): motion, button
// and key presses and releases arrive at the app as a person's would.
import { createConnection, type Socket } from "node:net";

export class Pointer {
  private buf = Buffer.alloc(0);
  private waiting: { n: number; resolve: (b: Buffer) => void } | null = null;

  private constructor(
    private sock: Socket,
    private root = 0,
    private xtest = 0,
  ) {
    sock.on("data", (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      this.pump();
    });
  }

  private pump() {
    if (this.waiting && this.buf.length >= this.waiting.n) {
      const { n, resolve } = this.waiting;
      this.waiting = null;
      const out = this.buf.subarray(0, n);
      this.buf = this.buf.subarray(n);
      resolve(out);
    }
  }

  private read(n: number): Promise<Buffer> {
    return new Promise((resolve) => {
      this.waiting = { n, resolve };
      this.pump();
    });
  }

  /** Reads replies (32 bytes each, plus extra data) until one with a reply type arrives; events and errors are skipped. */
  private async reply(): Promise<Buffer> {
    for (;;) {
      const head = await this.read(32);
      if (head[0] === 0) throw new Error(`X error ${head[1]}`);
      if (head[0] !== 1) continue; // an event
      const extra = head.readUInt32LE(4) * 4;
      return extra ? Buffer.concat([head, await this.read(extra)]) : head;
    }
  }

  static async connect(display: string): Promise<Pointer> {
    const n = /^:(\d+)/.exec(display)?.[1];
    if (!n) throw new Error(`not a local display: ${display}`);
    const sock = createConnection(`/tmp/.X11-unix/X${n}`);
    await new Promise<void>((res, rej) => sock.once("connect", res).once("error", rej));
    const p = new Pointer(sock);
    const setup = Buffer.alloc(12);
    setup[0] = 0x6c; // little-endian
    setup.writeUInt16LE(11, 2);
    sock.write(setup);
    const head = await p.read(8);
    if (head[0] !== 1) throw new Error("the X server refused the connection");
    const body = await p.read(head.readUInt16LE(6) * 4);
    const vendorLen = body.readUInt16LE(16);
    const formats = body[21];
    const screens = 32 + Math.ceil(vendorLen / 4) * 4 + formats * 8;
    p.root = body.readUInt32LE(screens);
    // QueryExtension "XTEST"
    const name = Buffer.from("XTEST");
    const q = Buffer.alloc(8 + 8);
    q[0] = 98;
    q.writeUInt16LE(4, 2);
    q.writeUInt16LE(name.length, 4);
    name.copy(q, 8);
    sock.write(q);
    const r = await p.reply();
    if (!r[8]) throw new Error("the X server has no XTEST");
    p.xtest = r[9];
    return p;
  }

  private fake(type: number, detail: number, x = 0, y = 0) {
    const req = Buffer.alloc(36);
    req[0] = this.xtest;
    req[1] = 2; // FakeInput
    req.writeUInt16LE(9, 2);
    req[4] = type;
    req[5] = detail;
    req.writeUInt32LE(this.root, 12);
    req.writeInt16LE(x, 24);
    req.writeInt16LE(y, 26);
    this.sock.write(req);
  }

  /** Waits until the server has handled everything sent so far (GetInputFocus round trip). */
  async sync(): Promise<void> {
    const req = Buffer.alloc(4);
    req[0] = 43;
    req.writeUInt16LE(1, 2);
    this.sock.write(req);
    await this.reply();
  }

  async move(x: number, y: number) {
    this.fake(6, 0, Math.round(x), Math.round(y));
    await this.sync();
  }
  async press(button = 1) {
    this.fake(4, button);
    await this.sync();
  }
  async release(button = 1) {
    this.fake(5, button);
    await this.sync();
  }

  /**
   * Presses a key combination and lets go of it, as a person's keyboard
   * would: "Ctrl+Shift+Z", "F11", "/", "Delete". The names are those of
   * X_KEYCODES (the X server's default US layout).
   */
  async tap(combo: string) {
    const names = combo === "+" ? ["+"] : combo.split(/\+(?!$)/);
    const codes = names.map((n) => {
      const code = X_KEYCODES[n.length === 1 ? n.toLowerCase() : n];
      if (code === undefined) throw new Error(`no X keycode for ${n} in ${combo}`);
      return code;
    });
    for (const c of codes) this.fake(2, c);
    for (const c of [...codes].reverse()) this.fake(3, c);
    await this.sync();
  }

  close() {
    this.sock.destroy();
  }
}

/** Keycodes of the X server's default keymap (evdev, US layout). */
export const X_KEYCODES: Record<string, number> = {
  Ctrl: 37,
  Shift: 50,
  Alt: 64,
  Escape: 9,
  Delete: 119,
  F11: 95,
  " ": 65,
  "/": 61,
  ",": 59,
  "=": 21,
  "-": 20,
  a: 38,
  c: 54,
  f: 41,
  i: 31,
  o: 32,
  q: 24,
  v: 55,
  x: 53,
  y: 29,
  z: 52,
};
