import { invoke } from "./core";

export const getName = () => invoke("plugin:app|name");
export const getVersion = () => invoke("plugin:app|version");
export const getShellVersion = () => invoke("plugin:app|shell_version");
