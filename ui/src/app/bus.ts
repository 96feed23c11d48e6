// The in-window event bus. Posting is synchronous so that a poster can rely on
// every receiver having seen the message when post returns; receivers start
// their own asynchronous work from there.
import { createContext, useContext } from "react";

export type BusMessageType =
  | "gif:added"
  | "gif:removed"
  | "tags:changed"
  | "drag:start"
  | "drag:end"
  | "inbox:work"
  | "dataDir:changed";

export interface BusMessage {
  type: BusMessageType;
  /** Only with "dataDir:changed": the chosen folder, as the folder dialog gives it. */
  dataDir?: string;
}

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

export function useSubject(): EventBus | null {
  return useContext(SubjectContext);
}
