// The library window: prepares the data directory's subfolders, keeps the
// library total current, and lays out the regions with the state they share.
import clsx from "clsx";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useAppDir, useReportFailure } from "../app/contexts";
import { errorText } from "../app/failure";
import { useBus } from "../app/bus";
import { Loader } from "../appearance/Loader";
import { Notifications } from "../appearance/Notifications";
import { backfillFacts } from "../library/backfill";
import { completeRecovery, recoverEntries } from "../library/recover";
import { refreshOlderThumbnails } from "../library/thumbnails";
import type { TypeFilter } from "../library/repository";
import { useRepository } from "../library/useRepository";
import { useSettings } from "../settings/SettingsStoreContext";
import { useActionKeys } from "./action-keys";
import { useBasicEntryActions, useCardActions } from "./card-actions";
import { useDeleteWithUndo } from "./delete-undo";
import { useClipboardActions } from "./clipboard";
import { useOpenSettingsOnRequest } from "../settings/open";
import { useReloadAfterRepair } from "../settings/repaired";
import { prepareLibraryFolders } from "./folders";
import type { ListFilter } from "./grid/query";
import { ImportsWhenReady, runImportDialog, runImportFolderDialog } from "./imports";
import { AddressDropsWhenReady } from "./addresses";
import { Duplicates } from "./regions/Duplicates";
import { EmptyLibrary } from "./regions/EmptyLibrary";
import { inboxFolder } from "../library/layout";
import { Grid } from "./regions/Grid";
import { InspectorLayer } from "./regions/EntryDetails";
import { SearchBar } from "./regions/SearchBar";
import { Sidebar } from "./regions/Sidebar";
import { useInbox } from "./useInbox";
import { useSelection } from "./useSelection";
import { TagsDialog } from "./regions/TagsDialog";
import { WindowActions, WindowActionsContext } from "./window-actions";
import { GridList, GridListContext } from "./preview/grid-list";
import { PreviewLayer } from "./preview/Preview";
import { useAreaMenus } from "./area-menus";
import { useMenuBar, useViewActions } from "./menu-bar";
import { ShortcutsDialogHost } from "./regions/ShortcutsDialog";

function useLibraryTotal(): number {
  const repo = useRepository();
  const bus = useBus();
  const [total, setTotal] = useState(0);
  const requested = useRef(0);
  const applied = useRef(0);

  useEffect(() => {
    let active = true;
    const refresh = () => {
      const id = ++requested.current;
      repo.getLibraryTotal().then(
        (n) => {
          // Answers can overtake each other; an older count must not replace a newer one.
          if (!active || id < applied.current) return;
          applied.current = id;
          setTotal(n);
        },
        (e) => console.error(e),
      );
    };
    refresh();
    const sub = bus.subscribe((m) => {
      if (m.type === "gif:added" || m.type === "gif:removed") refresh();
    });
    return () => {
      active = false;
      sub.unsubscribe();
    };
  }, [repo, bus]);

  return total;
}

export function LibraryWindow() {
  const [actions] = useState(() => new WindowActions());
  // The grid's list, which the preview walks.
  const [gridList] = useState(() => new GridList());
  return (
    <WindowActionsContext.Provider value={actions}>
      <GridListContext.Provider value={gridList}>
        <LibraryWindowContent actions={actions} />
      </GridListContext.Provider>
    </WindowActionsContext.Provider>
  );
}

function LibraryWindowContent({ actions }: { actions: WindowActions }) {
  const dataDir = useAppDir();
  const { sidebarOpen, setSidebarOpen, enableInbox, setEnableInbox, importDuplicates, gridSize, setGridSize } = useSettings();
  const [foldersReady, setFoldersReady] = useState(false);
  const libraryTotal = useLibraryTotal();
  const repo = useRepository();
  const bus = useBus();
  const reportFailure = useReportFailure();
  useOpenSettingsOnRequest();
  useReloadAfterRepair(bus);

  const [inspected, setInspected] = useState<string | null>(null);
  const [includedTags, setIncludedTags] = useState<string[]>([]);
  const [excludedTags, setExcludedTags] = useState<string[]>([]);
  const [typeFilter, setTypeFilter] = useState<TypeFilter | null>(null);
  const [duplicates, setDuplicates] = useState(false);
  const [listFilter, setListFilter] = useState<ListFilter | null>(null);
  const [search, setSearch] = useState("");
  const [queryTotal, setQueryTotal] = useState(0);
  const [recoveryOver, setRecoveryOver] = useState(false);
  // Settles once the start-up recovery has given every orphan its row (or
  // failed): imports wait for it, so none of this session's copies can be
  // taken for an orphan, and the inbox starts only then.
  const [recovery] = useState(() => {
    let settle = () => {};
    const over = new Promise<void>((resolve) => (settle = resolve));
    return { over, settle, started: false, closed: false };
  });
  useInbox(recoveryOver);

  useEffect(() => {
    let active = true;
    // Without its folders the library cannot work: the window says so instead.
    prepareLibraryFolders(dataDir).then(
      () => {
        if (active) setFoldersReady(true);
      },
      (e: unknown) => {
        console.error(e);
        if (active) reportFailure({ step: "prepare", folder: dataDir, error: errorText(e) });
      },
    );
    return () => {
      active = false;
    };
  }, [dataDir, repo, reportFailure]);

  // Out of the way of the first page: the host lists the folders on its own
  // threads, and the rows go in after the grid has painted. A failed recovery
  // is retried at the next start; the library works without it.
  const startRecovery = useCallback(() => {
    if (recovery.started) return;
    recovery.started = true;
    recoverEntries(repo)
      .catch((e: unknown) => {
        console.error(e);
        return [];
      })
      .then((recovered) => {
        recovery.settle();
        setRecoveryOver(true);
        // In the background, after the rows recovery gave back (which lack
        // facts as well): the facts of older entries, then the thumbnails an
        // older thumbnailer made, made again.
        completeRecovery(repo, recovered)
          .catch((e) => console.error(e))
          .then(() => backfillFacts(repo, () => recovery.closed))
          .then((n) => {
            if (n > 0) console.log("Recorded the facts of", n, "entries");
          })
          .catch((e) => console.error(e))
          .then(() => refreshOlderThumbnails(repo, { stopped: () => recovery.closed }))
          .then((n) => console.log("Older thumbnails made again:", n))
          .catch((e) => console.error(e));
      })
      .catch((e) => console.error(e));
  }, [recovery, repo]);

  // The backfill stops with the window.
  useEffect(() => {
    recovery.closed = false;
    return () => {
      recovery.closed = true;
    };
  }, [recovery]);

  // The grid says when its first page is painted. A window that is not shown
  // gets no frames, so the grid never says so, and its imports and inbox must
  // not wait for it to be: a few seconds later the recovery starts anyway.
  useEffect(() => {
    if (!foldersReady) return;
    const fallback = setTimeout(startRecovery, 3000);
    return () => clearTimeout(fallback);
  }, [foldersReady, startRecovery]);

  const onPanelClick = useCallback(() => {
    setSidebarOpen(!sidebarOpen).catch((e) => console.error(e));
  }, [sidebarOpen, setSidebarOpen]);
  const onClose = useCallback(() => setInspected(null), []);
  useBasicEntryActions(setInspected);
  // The selection: what the grid lists now, what the actions apply to.
  const filters = useMemo(
    () => ({ search, includedTags, excludedTags, typeFilter, listFilter }),
    [search, includedTags, excludedTags, typeFilter, listFilter],
  );
  const selected = useSelection(actions, filters, inspected !== null || duplicates);
  const { selection } = selected;
  const onGridAreaClick = useCallback(
    (e: MouseEvent) => {
      // A click beside the cards (between, below, in the margin) lets go of the selection.
      if (!(e.target as Element).closest('[role="gridcell"]')) selection.clear();
    },
    [selection],
  );
  // After the plain delete, so asked before it.
  useDeleteWithUndo();
  useClipboardActions(recovery.over);
  useActionKeys(actions);
  const cardActions = useCardActions(actions);
  const onImport = useCallback(() => {
    runImportDialog(repo, bus, recovery.over, { refuseDuplicates: !importDuplicates }).catch((e) => console.error(e));
  }, [repo, bus, recovery, importDuplicates]);
  const onImportFolder = useCallback(() => {
    runImportFolderDialog(repo, bus, recovery.over, { refuseDuplicates: !importDuplicates });
  }, [repo, bus, recovery, importDuplicates]);
  // The menu bar, the View menu's actions and the areas' own menus.
  const searchField = useRef<HTMLInputElement>(null);
  useMenuBar(actions);
  useViewActions({ sidebarOpen, setSidebarOpen, gridSize, setGridSize, searchField });
  const areaMenus = useAreaMenus(actions, { onImport, onImportFolder, inspected, onCloseInspector: onClose });
  const onEnableInbox = useCallback(() => {
    setEnableInbox(true).catch((e) => console.error(e));
  }, [setEnableInbox]);

  if (!foldersReady) return <Loader />;

  const inspecting = inspected !== null;
  // Hidden rather than unmounted while inspecting, so filters, loaded pages
  // and scroll positions survive.
  const hiddenWhileInspecting = { opacity: inspecting ? 0 : 1 };

  return (
    <div className="h-screen w-full overflow-clip bg-transparent">
      <header className="fixed inset-x-0 top-0 z-30 h-[38px]">
        <SearchBar
          onPanelClick={onPanelClick}
          onSearchChange={setSearch}
          inputRef={searchField}
          libraryTotal={libraryTotal}
          queryTotal={queryTotal}
          selectedCount={selected.count}
        />
      </header>
      <div className="h-[38px]" />
      <div className="relative flex h-screen flex-row overflow-clip" data-testid="content">
        <div className="flex shrink-0 grow-0" style={hiddenWhileInspecting} aria-hidden={inspecting || undefined}>
          <Sidebar
            show={sidebarOpen}
            onIncludedChange={setIncludedTags}
            onExcludedChange={setExcludedTags}
            typeFilter={typeFilter}
            setTypeFilter={setTypeFilter}
            duplicates={duplicates}
            onDuplicatesChange={setDuplicates}
            listFilter={listFilter}
            setListFilter={setListFilter}
          />
        </div>
        <div
          className={clsx("min-w-0 flex-1", inspecting ? "overflow-hidden" : "overflow-y-auto")}
          style={hiddenWhileInspecting}
          aria-hidden={inspecting || undefined}
          data-testid="grid-area"
          onClick={duplicates ? undefined : onGridAreaClick}
          onContextMenu={areaMenus.onGridAreaMenu}
        >
          {duplicates && <Duplicates />}
          {/* Hidden, not unmounted, under the Duplicates view: its pages and scroll position stay. */}
          <div style={duplicates ? { display: "none" } : undefined}>
            <Grid
              includedTags={includedTags}
              excludedTags={excludedTags}
              typeFilter={typeFilter}
              listFilter={listFilter}
              search={search}
              onCardSelect={setInspected}
              onQueryTotalChange={setQueryTotal}
              inspected={inspected}
              cardActions={cardActions}
              onFirstPagePainted={startRecovery}
              selection={selection}
              emptyLibrary={
                <EmptyLibrary inboxFolder={inboxFolder(dataDir)} inboxOn={enableInbox} onImport={onImport} onEnableInbox={onEnableInbox} />
              }
            />
          </div>
        </div>
        <div className="contents" onContextMenu={areaMenus.onInspectorMenu}>
          <InspectorLayer uuid={inspected} onClose={onClose} />
        </div>
        {selected.errand && <TagsDialog errand={selected.errand} onClose={selected.closeErrand} />}
        <PreviewLayer disabled={inspecting} />
        <ShortcutsDialogHost />
        <Notifications />
        <ImportsWhenReady after={recovery.over} />
        <AddressDropsWhenReady after={recovery.over} />
      </div>
    </div>
  );
}
