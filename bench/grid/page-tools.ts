// What the grid benchmark runs inside the library window's page. It judges
// only what a person sees, so it holds for a grid that keeps every card
// mounted and for one that mounts only the rows in view: cards are found by
// `[role="gridcell"][data-uuid]` where they are on screen (hit-tested on a
// lattice over the grid area), a card counts as painted once its image has
// loaded (a card without an image, the missing-thumbnail tile, counts too),
// and entries are counted by the UUIDs that have been on screen.
// Times are the page's own (performance.now() at animation frames).
export const PAGE_TOOLS = `(() => {
  if (window.__bench) return;
  const area = () => document.querySelector('[data-testid="grid-area"]');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const painted = (cell) => { const img = cell.querySelector("img"); return !img || (img.complete && img.naturalWidth > 0); };
  const STEP = 48;
  const seen = new Set();

  // The cards on screen in the grid area, by hit-testing a lattice of points.
  const onScreen = () => {
    const a = area();
    if (!a) return [];
    const box = a.getBoundingClientRect();
    const bottom = Math.min(box.bottom, window.innerHeight);
    const cells = new Set();
    for (let y = box.top + 4; y < bottom - 2; y += STEP)
      for (let x = box.left + 4; x < box.right - 2; x += STEP) {
        const hit = document.elementFromPoint(x, y);
        const cell = hit && hit.closest('[role="gridcell"][data-uuid]');
        if (cell) cells.add(cell);
      }
    // The last line of cards too.
    for (let x = box.left + 4; x < box.right - 2; x += STEP) {
      const hit = document.elementFromPoint(x, bottom - 3);
      const cell = hit && hit.closest('[role="gridcell"][data-uuid]');
      if (cell) cells.add(cell);
    }
    return [...cells];
  };
  const look = () => {
    const cells = onScreen();
    for (const c of cells) seen.add(c.dataset.uuid);
    return cells;
  };
  const atEnd = (a) => a.scrollTop + a.clientHeight >= a.scrollHeight - 2;

  window.__bench = {
    seen,
    look: () => look().map((c) => c.dataset.uuid),

    /** The mounted cards and how many of them are painted. */
    mounted: () => {
      const cells = document.querySelectorAll('[role="gridcell"][data-uuid]');
      let n = 0;
      for (const c of cells) if (painted(c)) n++;
      return { cells: cells.length, painted: n };
    },

    /**
     * Steps down to the end of what is loaded (half a screen per frame, so
     * every card passes through the view), then keeps at the end as a person
     * holding the wheel does, until cards of entries not listed before are on
     * screen with their images; answers the time from reaching the end to
     * that frame. A short scroll back every 250 ms in case the grid waits
     * for a fresh arrival at the end.
     */
    nextPage: async (timeoutMs) => {
      const a = area();
      const give = performance.now() + timeoutMs;
      // A grid that mounts only the rows in view says how many entries it
      // holds. It loads ahead while one scrolls, so stepping down never
      // reaches its end: jump there as a drag of the scroll bar does, and
      // time until cards of a further page are on screen and painted.
      const grid = document.querySelector('[role="grid"][data-entries]');
      if (grid) {
        const loaded = Number(grid.dataset.entries);
        const columns = () => Number(grid.getAttribute("aria-colcount"));
        const index = (c) => (Number(c.getAttribute("aria-rowindex")) - 1) * columns() + Number(c.getAttribute("aria-colindex")) - 1;
        const t0 = await frame();
        a.scrollTop = a.scrollHeight;
        // Once the page is in, down to the new end once (not again for the
        // pages the grid loads ahead meanwhile), as a person does.
        let followed = false;
        for (;;) {
          const now = await frame();
          const entries = Number(grid.dataset.entries);
          if (!followed && entries > loaded) {
            followed = true;
            a.scrollTop = a.scrollHeight;
            continue;
          }
          const cells = look();
          if (followed && cells.some((c) => index(c) >= loaded) && cells.every(painted)) return { ms: now - t0, cards: entries };
          if (now > give) return { error: "no new cards within " + timeoutMs + " ms", cards: entries };
        }
      }
      while (!atEnd(a)) {
        a.scrollTop += Math.max(100, a.clientHeight / 2);
        await frame();
        look();
        if (performance.now() > give) return { error: "never reached the end" };
      }
      const known = new Set(seen);
      for (const c of document.querySelectorAll('[role="gridcell"][data-uuid]')) { known.add(c.dataset.uuid); seen.add(c.dataset.uuid); }
      const t0 = await frame();
      let nudged = t0;
      for (;;) {
        const now = await frame();
        if (!atEnd(a)) a.scrollTop = a.scrollHeight;
        const cells = look();
        if (cells.some((c) => !known.has(c.dataset.uuid)) && cells.every(painted)) return { ms: now - t0, cards: seen.size };
        if (now > give) return { error: "no new cards within " + timeoutMs + " ms", cards: seen.size };
        if (now - nudged > 250) {
          nudged = now;
          // Frames enough for a watcher that measures once per scrolled frame to see both positions.
          a.scrollTop = Math.max(0, a.scrollHeight - a.clientHeight - 150);
          for (let i = 0; i < 3; i++) await frame();
          a.scrollTop = a.scrollHeight;
        }
      }
    },

    /** Frame times while scrolling what is loaded from the top to the end, one step per frame. */
    scrollFrames: async () => {
      const a = area();
      a.scrollTop = 0;
      for (let i = 0; i < 5; i++) await frame();
      const deltas = [];
      const step = Math.max(40, Math.ceil((a.scrollHeight - a.clientHeight) / 600));
      let last = await frame();
      while (!atEnd(a) && deltas.length < 1200) {
        a.scrollTop += step;
        const now = await frame();
        deltas.push(now - last);
        last = now;
      }
      return deltas;
    },

    /** Cards on screen at the top, all painted, none of them one of \`stale\`; waits for the counts text to change from \`countsBefore\` too. */
    settled: (countsBefore, stale) => {
      const cells = look();
      return cells.length > 0 && cells.every(painted) && !cells.some((c) => stale.has(c.dataset.uuid));
    },

    /**
     * Runs \`act\` (a function) and answers the time from it to the first frame
     * on which a filtered first page is on screen: the counts text changed
     * from what it was, and the cards on screen are all painted and none of
     * the cards on screen before.
     */
    timeFilter: async (act, timeoutMs) => {
      const a = area();
      a.scrollTop = 0;
      await frame();
      await frame();
      const stale = new Set(look().map((c) => c.dataset.uuid));
      const countsBefore = document.querySelector('[data-testid="counts"]').textContent.trim();
      const t0 = performance.now();
      let pageAt;
      act();
      for (;;) {
        const now = await frame();
        // The cards are the first page; the count follows it on the same lane and is timed apart.
        if (pageAt === undefined && window.__bench.settled(countsBefore, stale)) pageAt = now - t0;
        const countsNow = document.querySelector('[data-testid="counts"]').textContent.trim();
        if (pageAt !== undefined && countsNow !== countsBefore) return { ms: pageAt, countMs: now - t0, counts: countsNow };
        if (now - t0 > timeoutMs) return { error: "no filtered page within " + timeoutMs + " ms (counts " + document.querySelector('[data-testid="counts"]').textContent.trim() + ")" };
      }
    },

    /** Sets the search field as typing does, then presses Enter (or only sets it, for ""). */
    search: (text) => {
      const input = document.querySelector('[data-testid="search-box"] input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      if (text !== "") input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true }));
    },
  };
})()`;
