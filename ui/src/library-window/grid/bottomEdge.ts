// Reports when an element starts or stops touching the window's bottom edge.
//
// An IntersectionObserver whose root margin shrinks the window to that line
// should report the same moments, but in this web engine it was seen to stop
// reporting after short scrolls near the end of a long grid, which then never
// loaded another page. This measures itself instead, once per frame in which
// something scrolled or resized.

/** The element's visible part (clipped by every ancestor that clips) touches the line y = window height, edges included. */
export function touchesBottomEdge(target: HTMLElement): boolean {
  const r = target.getBoundingClientRect();
  let top = r.top;
  let bottom = r.bottom;
  for (let p = target.parentElement; p && p !== document.documentElement; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "visible") continue;
    const box = p.getBoundingClientRect();
    top = Math.max(top, box.top);
    bottom = Math.min(bottom, box.bottom);
  }
  const line = window.innerHeight;
  return bottom >= top && top <= line && bottom >= line;
}

/** Calls `onReport` once at the start and then on every change of touching; answers a function that stops watching. */
export function watchBottomEdge(target: HTMLElement, onReport: (touching: boolean) => void): () => void {
  let last: boolean | null = null;
  let frame = 0;
  const check = () => {
    frame = 0;
    const touching = touchesBottomEdge(target);
    if (touching === last) return;
    last = touching;
    onReport(touching);
  };
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(check);
  };
  const resized = new ResizeObserver(schedule);
  resized.observe(target);
  // Scroll events do not bubble; capturing sees those of every scrolling box.
  window.addEventListener("scroll", schedule, true);
  window.addEventListener("resize", schedule);
  schedule();
  return () => {
    cancelAnimationFrame(frame);
    resized.disconnect();
    window.removeEventListener("scroll", schedule, true);
    window.removeEventListener("resize", schedule);
  };
}
