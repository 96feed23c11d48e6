import { invoke } from "./core";

/** Quits the application and starts it again. */
export const relaunch = () => invoke<void>("plugin:process|relaunch");
