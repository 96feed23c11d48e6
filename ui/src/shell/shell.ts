// Running the programs the shell scope registers, under their registered names.
import { invoke } from "./core";

export interface ProgramOutput {
  /** The exit code; -1 when a signal ended the program. */
  code: number;
  stdout: string;
  stderr: string;
}

/**
 * Runs the program registered under `name` with exactly these arguments and
 * resolves once it has exited. Rejects when the name is not registered, the
 * arguments are not the ones its registration admits, or it cannot start.
 */
export const execute = (name: string, args: string[]) =>
  invoke("plugin:shell|execute", { program: name, args });
