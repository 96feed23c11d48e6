// @vitest-environment jsdom
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { EventBus, SubjectContext } from "../app/bus";
import { AppDirContext, DatabaseContext, RepositoryContext } from "../app/contexts";
import type Database from "../shell/sql";
import type { QueryResult } from "../shell/sql";
import { LibraryRepository } from "./repository";
import { useRepository } from "./useRepository";

afterEach(cleanup);

const CONNECTION = "sqlite:/data/kivara.db";

// A connection that records each statement and answers it only when told,
// so a test sees which writes went out while another one is still running.
function heldDatabase() {
  const sent: string[] = [];
  const held: Array<() => void> = [];
  const db = {
    path: CONNECTION,
    execute(query: string): Promise<QueryResult> {
      sent.push(query);
      return new Promise((resolve) => held.push(() => resolve({ rowsAffected: 0, lastInsertId: 0 })));
    },
    select: async () => [],
  } as unknown as Database;
  return {
    db,
    sent,
    /** Answers every statement waiting, and those sent from now on at once. */
    release() {
      (db as { execute: (q: string) => Promise<QueryResult> }).execute = async (query) => {
        sent.push(query);
        return { rowsAffected: 0, lastInsertId: 0 };
      };
      for (const answer of held.splice(0)) answer();
    },
  };
}

// One window: the providers the UI root puts around every view.
function Window({ repo, children }: { repo: LibraryRepository; children: React.ReactNode }) {
  return (
    <SubjectContext.Provider value={repo.bus}>
      <AppDirContext.Provider value={repo.dataDir}>
        <DatabaseContext.Provider value={repo.db}>
          <RepositoryContext.Provider value={repo}>{children}</RepositoryContext.Provider>
        </DatabaseContext.Provider>
      </AppDirContext.Provider>
    </SubjectContext.Provider>
  );
}

function Probe({ seen }: { seen: LibraryRepository[] }) {
  seen.push(useRepository());
  return null;
}

describe("one repository per window", () => {
  it("gives every component of a window the same repository", () => {
    const repo = new LibraryRepository(heldDatabase().db, "/data/", new EventBus());
    const seen: LibraryRepository[] = [];
    render(
      <Window repo={repo}>
        <Probe seen={seen} />
        <div>
          <Probe seen={seen} />
        </div>
      </Window>,
    );
    expect(seen).toHaveLength(2);
    expect(seen[0]).toBe(repo);
    expect(seen[1]).toBe(repo);
  });

  it("keeps each window's tag writes in its own queue, even over the same connection", async () => {
    const first = heldDatabase();
    const second = heldDatabase();
    const seen: LibraryRepository[] = [];
    render(
      <>
        <Window repo={new LibraryRepository(first.db, "/data/", new EventBus())}>
          <Probe seen={seen} />
        </Window>
        <Window repo={new LibraryRepository(second.db, "/data/", new EventBus())}>
          <Probe seen={seen} />
        </Window>
      </>,
    );
    const [inFirst, inSecond] = seen;
    expect(inFirst).not.toBe(inSecond);

    // The first window's write holds its first statement; the second window's
    // write for the same entry goes out regardless.
    const stalled = inFirst.setTagsForEntry("u1", ["a"]);
    await waitFor(() => expect(first.sent).toHaveLength(1));
    const other = inSecond.setTagsForEntry("u1", ["b"]);
    await waitFor(() => expect(second.sent.length).toBeGreaterThan(0), { timeout: 5000 });

    // Within one window the queue still holds: a second write waits for the first.
    const queued = inFirst.setTagsForEntry("u1", ["c"]);
    second.release();
    await other;
    expect(first.sent).toHaveLength(1);
    first.release();
    await Promise.all([stalled, queued]);
    expect(first.sent.filter((q) => q.startsWith("UPDATE library SET tags"))).toHaveLength(2);
  });
});
