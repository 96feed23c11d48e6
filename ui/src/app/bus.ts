// The in-window event bus. Posting is synchronous so that a poster can rely on
// every receiver having seen the message when post returns; receivers start
// their own asynchronous work from there.
import { createContext, useContext } from "react";

export type BusMessage =
  | { type: "gif:added" }
  | { type: "gif:removed" }
  | { type: "tags:changed" }
  | { type: "drag:start" }
  | { type: "drag:end" }
  | { type: "inbox:work" }
  /** The chosen folder, as the folder dialog gives it (no trailing separator). */
  | { type: "dataDir:changed"; dataDir: string };

export type BusMessageType = BusMessage["type"];

export type BusHandler = (message: BusMessage) => void;

export interface Subscription {
  unsubscribe(): void;
}

interface Subscriber {
  handler: BusHandler;
  active: boolean;
}

export class EventBus {
  private subscribers: Subscriber[] = [];

  subscribe(handler: BusHandler): Subscription {
    const sub: Subscriber = { handler, active: true };
    this.subscribers.push(sub);
    return {
      unsubscribe: () => {
        if (!sub.active) return;
        sub.active = false;
        this.subscribers = this.subscribers.filter((s) => s !== sub);
      },
    };
  }

  post(message: BusMessage): void {
    // The receivers are fixed when the post starts; the flag lets a handler
    // that leaves mid-delivery be skipped if its turn has not come yet.
    const receivers = this.subscribers.slice();
    const failures: unknown[] = [];
    for (const sub of receivers) {
      if (!sub.active) continue;
      try {
        sub.handler(message);
      } catch (e) {
        failures.push(e);
      }
    }
    for (const e of failures) console.error(e);
  }
}

/** The window's bus, provided by the page root layout. */
export const SubjectContext = createContext<EventBus | null>(null);

/** The window's bus; a component rendered outside the root layout is a wiring fault and throws. */
export function useBus(): EventBus {
  const bus = useContext(SubjectContext);
  if (!bus) throw new Error("useBus() needs the page root layout above it");
  return bus;
}
