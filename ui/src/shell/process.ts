import { invoke } from "./core";

/** Quits the application and starts it again. */
export const relaunch = () => invoke("plugin:process|relaunch");
