import { currentWindowLabel, invoke } from "./core";

/** Quits the application and starts it again. */
export const relaunch = () => invoke("plugin:process|relaunch");

/** Closes every window, which ends the application the way its own Quit does. */
export async function quit(): Promise<void> {
  const own = currentWindowLabel();
  const labels = await invoke("plugin:window|labels");
  // This page's own window last: once it closes, nothing more is sent from here.
  for (const label of labels) if (label !== own) await invoke("plugin:window|close", { label });
  await invoke("plugin:window|close", { label: own });
}
