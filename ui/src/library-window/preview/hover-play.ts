// Play on hover: the card under the pointer, or else the card with the
// keyboard focus, shows its library file (animating) in place of its
// thumbnail. One card at a time, so a sweep of the pointer across the grid
// never decodes more than one animation; each card hears only whether it is
// the one, so moving from card to card renders two cards, not the grid.
import { useCallback, useEffect, useState, useSyncExternalStore, type FocusEvent } from "react";
import { libraryFilePath } from "../../library/layout";
import { useRepository } from "../../library/useRepository";
import { useSettings } from "../../settings/SettingsStoreContext";
import { fileUrl } from "../../shell/fs";

class PlayingCard {
  private hovered: string | null = null;
  private focused: string | null = null;
  private listeners = new Set<() => void>();

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The pointer over a card wins over the keyboard focus. */
  get current(): string | null {
    return this.hovered ?? this.focused;
  }

  set(kind: "hovered" | "focused", uuid: string | null): void {
    const before = this.current;
    this[kind] = uuid;
    if (this.current !== before) for (const l of [...this.listeners]) l();
  }

  /** Clears the mark when this card holds it (the next card may have taken it already). */
  unset(kind: "hovered" | "focused", uuid: string): void {
    if (this[kind] === uuid) this.set(kind, null);
  }

  /** A card that goes (scrolled away, deleted) stops being the one. */
  leave(uuid: string): void {
    this.unset("hovered", uuid);
    this.unset("focused", uuid);
  }
}

/** One per page: a page is one window. */
export const playingCard = new PlayingCard();

const REDUCE = "(prefers-reduced-motion: reduce)";

function subscribeMotion(listener: () => void): () => void {
  if (typeof matchMedia === "undefined") return () => {};
  const query = matchMedia(REDUCE);
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

/** Whether the person asked for less motion; follows the system's setting as it changes. */
export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribeMotion, () => typeof matchMedia !== "undefined" && matchMedia(REDUCE).matches);
}

// Whether a WebP animates is in its facts, read once per entry and only when
// its card is about to play; a GIF is taken as animated (one frame plays as
// a still, which costs nothing to look at).
const webpAnimated = new Map<string, Promise<boolean>>();

export function mayAnimate(extension: string): boolean | "ask" {
  const ext = (extension || "gif").toLowerCase();
  if (ext === "gif") return true;
  return ext === "webp" ? "ask" : false;
}

export interface HoverPlay {
  /** The library file to show over the thumbnail, or null while the card shows only its thumbnail. */
  src: string | null;
  /** The file could not be shown: the card keeps its thumbnail until it stops being the playing card. */
  failed: () => void;
  onPointerEnter: () => void;
  onPointerLeave: () => void;
  onFocus: (e: FocusEvent<HTMLElement>) => void;
  onBlur: (e: FocusEvent<HTMLElement>) => void;
}

export function useHoverPlay(uuid: string, extension: string, dataDir: string): HoverPlay {
  const repo = useRepository();
  const { playOnHover } = useSettings();
  const reduced = useReducedMotion();
  const enabled = playOnHover && !reduced;
  const isPlaying = useSyncExternalStore(playingCard.subscribe, () => playingCard.current === uuid);
  const [animated, setAnimated] = useState<boolean | null>(() => {
    const may = mayAnimate(extension);
    return may === "ask" ? null : may;
  });
  const [failed, setFailed] = useState(false);

  // A WebP is asked about only when it is about to play.
  useEffect(() => {
    if (!enabled || !isPlaying || animated !== null) return;
    let active = true;
    let known = webpAnimated.get(uuid);
    if (!known) {
      known = repo.getEntryFacts(uuid).then(
        (f) => {
          // Frames not counted yet (the backfill may still come to it): asked again next time.
          if (f?.frames == null) webpAnimated.delete(uuid);
          return (f?.frames ?? 0) > 1;
        },
        (e: unknown) => {
          console.error("the entry's facts could not be read", uuid, e);
          webpAnimated.delete(uuid);
          return false;
        },
      );
      webpAnimated.set(uuid, known);
    }
    void known.then((a) => {
      if (active) setAnimated(a);
    });
    return () => {
      active = false;
    };
  }, [enabled, isPlaying, animated, repo, uuid]);

  // Each time the card starts playing, the file gets a fresh chance.
  useEffect(() => {
    if (!isPlaying) setFailed(false);
  }, [isPlaying]);

  useEffect(() => () => playingCard.leave(uuid), [uuid]);

  const onPointerEnter = useCallback(() => playingCard.set("hovered", uuid), [uuid]);
  const onPointerLeave = useCallback(() => playingCard.unset("hovered", uuid), [uuid]);
  // Only the keyboard's focus plays: a click opens the inspector, which covers the grid anyway.
  const onFocus = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      if (e.target === e.currentTarget && e.currentTarget.matches(":focus-visible")) playingCard.set("focused", uuid);
    },
    [uuid],
  );
  const onBlur = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      if (e.target === e.currentTarget) playingCard.unset("focused", uuid);
    },
    [uuid],
  );
  const failedCb = useCallback(() => setFailed(true), []);

  const src = enabled && isPlaying && animated === true && !failed ? fileUrl(libraryFilePath(dataDir, uuid, extension)) : null;
  return { src, failed: failedCb, onPointerEnter, onPointerLeave, onFocus, onBlur };
}
