// Shown while a startup step is pending.

// [top, left, head start in seconds]
const DOTS: ReadonlyArray<readonly [number, number, number]> = [
  [0, 0, 0.61],
  [20, 0, 0.5],
  [40, 0, 0.11],
  [0, 20, 0.76],
  [20, 20, 0.4],
  [40, 20, 0.5],
  [0, 40, 0.13],
  [20, 40, 0.44],
  [40, 40, 0.69],
];

export function Loader() {
  return (
    <div className="flex h-screen w-full items-center justify-center" data-testid="loader">
      <div className="kv-loader" role="progressbar" aria-label="Loading">
        {DOTS.map(([top, left, headStart], i) => (
          <span key={i} style={{ top, left, animationDelay: `-${headStart}s, -${headStart}s` }} />
        ))}
      </div>
    </div>
  );
}
