// The library file over a card's thumbnail while the card plays. It stays
// invisible until it has loaded, so the thumbnail under it shows meanwhile
// (no blank flash), and a file that cannot be shown leaves the thumbnail.
import clsx from "clsx";
import { useState } from "react";

export function PlayingImage({ src, onError }: { src: string; onError: () => void }) {
  const [loaded, setLoaded] = useState<string | null>(null);
  return (
    <img
      src={src}
      alt=""
      data-playing=""
      draggable={false}
      onLoad={() => setLoaded(src)}
      onError={onError}
      // Dimmed under the pointer like the thumbnail it covers: a card under the pointer looks the same, playing or not.
      className={clsx(
        "pointer-events-none absolute inset-0 h-full w-full object-cover object-center transition-opacity duration-150 ease-in-out group-hover:opacity-[0.55]",
        loaded !== src && "invisible",
      )}
    />
  );
}
