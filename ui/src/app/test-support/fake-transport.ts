// A stand-in for the window shell in tests: commands are answered by the
// routes given (or handed to `forward`, e.g. the real database bridge),
// "plugin:event|emit" is echoed back to this page like the host does, and
// every command is recorded in order.
import { setTransport, type Transport } from "../../shell/core";

// The arguments as the page sent them. Routes pick out the fields they answer
// with, as the host does, so each field is as loosely typed as JSON.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- see above
export type CommandArgs = Record<string, any>;

export type Route = (args: CommandArgs) => unknown | Promise<unknown>;
export type Routes = Record<string, Route>;

export interface Call {
  cmd: string;
  args: CommandArgs;
}

export interface FakeShell {
  calls: Call[];
  /** Delivers an event to this page as if the host pushed it. */
  push(event: string, payload: unknown, windowLabel?: string): void;
  /** The commands sent, in order, optionally only those named. */
  commands(...names: string[]): Call[];
}

export interface FakeShellOptions {
  label?: string;
  /** Answers the commands no route names, as a Transport would. */
  forward?: (cmd: string, argsJson: string) => Promise<string>;
}

export function installFakeShell(routes: Routes, { label = "main", forward }: FakeShellOptions = {}): FakeShell {
  let sink: ((name: string, label: string, payloadJson: string) => void) | null = null;
  const calls: Call[] = [];
  const push = (event: string, payload: unknown, windowLabel = label) =>
    sink?.(event, windowLabel, payload === undefined ? "" : JSON.stringify(payload));

  const transport: Transport = {
    label,
    async invoke(cmd, argsJson) {
      const args = JSON.parse(argsJson) as CommandArgs;
      calls.push({ cmd, args });
      const route = routes[cmd];
      if (!route && forward) return forward(cmd, argsJson);
      let answer: unknown;
      if (route) answer = await route(args);
      else if (cmd === "plugin:event|emit") {
        // The host delivers asynchronously, after answering the emit.
        setTimeout(() => push(args.event, args.payload, label));
        answer = null;
      } else throw `no route for ${cmd}`;
      return answer === undefined ? "" : JSON.stringify(answer);
    },
    onEvent(s) {
      sink = s;
    },
  };
  setTransport(transport);
  return {
    calls,
    push,
    commands: (...names) => (names.length ? calls.filter((c) => names.includes(c.cmd)) : calls.slice()),
  };
}
