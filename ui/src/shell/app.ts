import { invoke } from "./core";

export const getName = () => invoke<string>("plugin:app|name");
export const getVersion = () => invoke<string>("plugin:app|version");
export const getShellVersion = () => invoke<string>("plugin:app|shell_version");
