// Typed client of the window shell: commands, events and the window label.
// The host exposes one object per page over Qt WebChannel; values travel as
// JSON text both ways.
import type { AnswerOf, ArgsParam, Command } from "./commands";

export interface Transport {
  label: string;
  // Sends one command; resolves with the answer's JSON text or rejects with the
  // error value.
  invoke(cmd: string, argsJson: string): Promise<string>;
  // Registers the single sink for events pushed by the host.
  onEvent(sink: (name: string, windowLabel: string, payloadJson: string) => void): void;
}

interface ChannelObject {
  invoke(id: number, cmd: string, argsJson: string): void;
  answered: { connect(cb: (id: number, ok: boolean, json: string) => void): void };
  event: { connect(cb: (name: string, label: string, payloadJson: string) => void): void };
}

interface ShellGlobal {
  label: string;
  channel: Promise<ChannelObject>;
}

declare global {
  interface Window {
    __SHELL__?: ShellGlobal;
  }
}

function channelTransport(g: ShellGlobal): Transport {
  // Each document numbers its calls from a point of its own: an answer to a
  // call of the document a reload replaced, still running in the host, names
  // an id this one never used and is ignored. Kept below the ids the tests'
  // own calls take (from 1e9).
  let nextId = 1 + Math.floor(Math.random() * 5e8);
  const pending = new Map<number, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  let sink: ((n: string, l: string, p: string) => void) | null = null;
  const ready = g.channel.then((obj) => {
    obj.answered.connect((id, ok, json) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(json);
      else {
        let err: unknown = json;
        try {
          err = JSON.parse(json);
        } catch {
          /* keep the raw text */
        }
        p.reject(err);
      }
    });
    obj.event.connect((name, label, payloadJson) => sink?.(name, label, payloadJson));
    return obj;
  });
  return {
    label: g.label,
    invoke(cmd, argsJson) {
      const id = nextId++;
      return new Promise<string>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        ready.then((obj) => obj.invoke(id, cmd, argsJson), reject);
      });
    },
    onEvent(s) {
      sink = s;
    },
  };
}

let transport: Transport | null = null;

/** Replaces the transport (tests run the client without a host). */
export function setTransport(t: Transport | null): void {
  transport = t;
  if (t) t.onEvent(dispatchEvent);
}

export function getTransport(): Transport {
  if (!transport) {
    const g = typeof window !== "undefined" ? window.__SHELL__ : undefined;
    if (!g) throw new Error("the window shell is not available in this page");
    setTransport(channelTransport(g));
  }
  return transport!;
}

/**
 * Sends a named command with its arguments; resolves with the decoded answer.
 * Names, arguments and answers are those of the `Commands` map.
 */
export async function invoke<C extends Command>(cmd: C, ...args: ArgsParam<C>): Promise<AnswerOf<C>> {
  const text = await getTransport().invoke(cmd, JSON.stringify(args[0] ?? {}));
  return (text === "" ? undefined : JSON.parse(text)) as AnswerOf<C>;
}

/** The label of the window this page lives in. */
export function currentWindowLabel(): string {
  return getTransport().label;
}

// ---- events -------------------------------------------------------------

export interface ShellEvent<T> {
  event: string;
  /** The window the event was emitted on, or null when it came from no window. */
  windowLabel: string | null;
  payload: T;
}
export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

interface Listener {
  id: number;
  event: string;
  label: string | null; // null: application-wide
  handler: EventCallback<unknown>;
}

let listeners: Listener[] = [];
let nextListenerId = 1;

function dispatchEvent(name: string, windowLabel: string, payloadJson: string): void {
  let payload: unknown = null;
  try {
    payload = payloadJson === "" ? null : JSON.parse(payloadJson);
  } catch {
    payload = null;
  }
  const label = windowLabel === "" ? null : windowLabel;
  for (const l of listeners.slice()) {
    if (l.event !== name) continue;
    if (l.label !== null && l.label !== label) continue;
    try {
      l.handler({ event: name, windowLabel: label, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

// Registration is local to the page (the host pushes every event to the one
// sink), so it takes effect before this returns: an event pushed right after
// is delivered.
function addListener<T>(event: string, label: string | null, handler: EventCallback<T>): UnlistenFn {
  getTransport();
  const l: Listener = { id: nextListenerId++, event, label, handler: handler as EventCallback<unknown> };
  listeners.push(l);
  return () => {
    listeners = listeners.filter((x) => x.id !== l.id);
  };
}

/** Listens application-wide: every event of that name that reaches this page. */
export function listen<T>(event: string, handler: EventCallback<T>): UnlistenFn {
  return addListener(event, null, handler);
}

/** Listens for events emitted on one window (this page's window by default). */
export function listenWindow<T>(event: string, handler: EventCallback<T>, label?: string): UnlistenFn {
  return addListener(event, label ?? currentWindowLabel(), handler);
}

/** Emits to every window, this one included; the source is this page's window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

/** Emits to one window only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
