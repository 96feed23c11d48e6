import { useRef, useState } from "react";
import { useBus } from "../app/bus";
import { useAppDir } from "../app/contexts";
import { chooseCheckedDataDir } from "../app/data-dir";
import { describeRepair, repairLibrary } from "../library/repair";
import { reveal, revealLabel } from "../library/reveal";
import { useRepository } from "../library/useRepository";
import { HelpText, SettingsRow, SmallButton } from "./controls";
import { announceRepair } from "./repaired";

const logFailure = (e: unknown) => console.error(e);

type RepairState = { running: true } | { running: false; result: string | null };

function useRepair() {
  const repo = useRepository();
  const [state, setState] = useState<RepairState>({ running: false, result: null });
  // Two runs side by side would both find the same missing entries and fail
  // each other's removals; the disabled button alone lags a render behind.
  const running = useRef(false);
  const run = async () => {
    if (running.current) return;
    running.current = true;
    setState({ running: true });
    try {
      const summary = await repairLibrary(repo);
      setState({ running: false, result: describeRepair(summary) });
      await announceRepair(summary);
    } catch (e) {
      console.error(e);
      setState({ running: false, result: `The repair stopped: ${String(e)}` });
    } finally {
      running.current = false;
    }
  };
  return { ...state, run };
}

export function SyncTab() {
  const dataDir = useAppDir();
  const bus = useBus();
  const repair = useRepair();

  const [refusal, setRefusal] = useState<string | null>(null);

  const setDataDir = async () => {
    const choice = await chooseCheckedDataDir();
    if (!choice) return;
    if ("refused" in choice) {
      setRefusal(choice.refused);
      return;
    }
    setRefusal(null);
    bus.post({ type: "dataDir:changed", dataDir: choice.chosen });
  };

  return (
    <>
      <SettingsRow label="Data Directory:">
        <div className="flex flex-col gap-4">
          <p className="break-all font-mono text-xs" data-testid="data-dir">
            {dataDir}
          </p>
          <HelpText>Choose a location to store your library.</HelpText>
          <HelpText>
            This can be a local folder or a synced folder (e.g. Dropbox or iCloud Drive). <br />
            Setting a new location for your library will restart the application.
          </HelpText>
          <div className="flex flex-row gap-4">
            <SmallButton onClick={() => void setDataDir().catch(logFailure)}>Set Data Directory...</SmallButton>
            <SmallButton onClick={() => void reveal(dataDir).catch(logFailure)}>{revealLabel()}</SmallButton>
          </div>
          {refusal && (
            <p role="alert" className="-mt-2 text-xs text-destructive" data-testid="data-dir-refusal">
              {refusal}
            </p>
          )}
        </div>
      </SettingsRow>
      <SettingsRow label="Maintenance:" labelClassName="pt-1">
        <div className="flex flex-col items-start gap-4">
          <SmallButton disabled={repair.running} onClick={() => void repair.run()}>
            Repair Library...
          </SmallButton>
          <HelpText className="w-3/4">Remove library entries that have gone missing.</HelpText>
          <p aria-live="polite" className="-mt-2 text-xs" data-testid="repair-result">
            {repair.running ? "Repairing..." : repair.result}
          </p>
        </div>
      </SettingsRow>
    </>
  );
}
