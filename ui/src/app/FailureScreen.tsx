// In place of the loader when the library cannot open, and of a blank window
// when the page failed to draw: what failed, where, why, and the ways out.
// Nothing here repairs or removes anything; the user decides.
import { TriangleAlert } from "lucide-react";
import { useState } from "react";
import { reveal, revealLabel } from "../library/reveal";
import { quit, relaunch } from "../shell/process";
import { SmallButton } from "../settings/controls";
import { changeDataDir, chooseCheckedDataDir } from "./data-dir";
import { describeFailure, errorText, type WindowFailure } from "./failure";

/**
 * Starts the window again. After a failed open of the database the whole
 * application restarts: the database bridge runs a library's upgrades only on
 * the first open in a process.
 */
export function tryAgain(failure: WindowFailure): Promise<void> {
  if (failure.step === "open") return relaunch();
  location.reload();
  return Promise.resolve();
}

export function FailureScreen({ failure }: { failure: WindowFailure }) {
  const { title, reason } = describeFailure(failure);
  // What one of the buttons could not do, said where the user looks.
  const [notice, setNotice] = useState<string | null>(null);
  const act = (work: () => Promise<void>) => () => {
    setNotice(null);
    work().catch((e) => {
      console.error(e);
      setNotice(errorText(e));
    });
  };

  const chooseAnother = async () => {
    const choice = await chooseCheckedDataDir();
    if (!choice) return;
    if ("refused" in choice) setNotice(choice.refused);
    else await changeDataDir(choice.chosen);
  };

  return (
    <div className="flex h-screen w-full items-center justify-center bg-background p-8 text-foreground" data-testid="failure">
      <section role="alert" aria-labelledby="failure-title" className="flex w-full max-w-xl flex-col gap-4">
        <div className="flex items-center gap-3">
          <TriangleAlert className="h-6 w-6 shrink-0 text-destructive" strokeWidth={1.5} aria-hidden />
          <h1 id="failure-title" className="text-lg font-semibold" data-testid="failure-title">
            {title}
          </h1>
        </div>
        {failure.folder && (
          <p className="break-all font-mono text-xs" data-testid="failure-folder">
            {failure.folder}
          </p>
        )}
        <p className="text-sm" data-testid="failure-reason">
          {reason}
        </p>
        <p className="break-words font-mono text-xs text-muted-foreground opacity-70" data-testid="failure-detail">
          {failure.error}
        </p>
        <div className="flex flex-row flex-wrap gap-4 pt-2">
          <SmallButton onClick={act(() => tryAgain(failure))}>Try Again</SmallButton>
          <SmallButton onClick={act(chooseAnother)}>Choose Another Folder...</SmallButton>
          {failure.folder && (
            <SmallButton onClick={act(() => reveal(failure.folder!))}>{revealLabel()}</SmallButton>
          )}
          <SmallButton onClick={act(quit)}>Quit</SmallButton>
        </div>
        {notice && (
          <p role="status" className="text-xs text-destructive" data-testid="failure-notice">
            {notice}
          </p>
        )}
      </section>
    </div>
  );
}
