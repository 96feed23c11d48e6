import { useAppDir } from "../app/contexts";
import { useThemeChoice } from "../appearance/ThemeProvider";
import { reveal, revealLabel } from "../library/reveal";
import { inboxFolder } from "../library/layout";
import { useSettings } from "./SettingsStoreContext";
import { GridSizeSlider, HelpText, LabelledCheckbox, SettingsRow, SmallButton, ThemeChoiceControl } from "./controls";

// Handlers start the work and return at once; a failure is reported here, so
// the promise they leave is voided on purpose.
const logFailure = (e: unknown) => console.error(e);

export function GeneralTab() {
  const dataDir = useAppDir();
  const { gridSize, setGridSize, groupTags, setGroupTags, enableInbox, setEnableInbox, importDuplicates, setImportDuplicates } =
    useSettings();
  const { playOnHover, setPlayOnHover } = useSettings();
  const theme = useThemeChoice();

  return (
    <>
      <SettingsRow label="Appearance:">
        <div className="flex flex-col gap-4">
          <div className="flex items-center justify-between">
            <span className="text-sm font-medium">Grid Size</span>
            <ThemeChoiceControl value={theme.choice} onChange={theme.setChoice} />
          </div>
          <GridSizeSlider value={gridSize} onChange={(v) => void setGridSize(v).catch(logFailure)} />
          <HelpText>Change the density of your library grid.</HelpText>
        </div>
        <div className="mt-8 flex flex-col gap-4">
          <LabelledCheckbox
            id="group-tags"
            label="Group Tags"
            checked={groupTags}
            onChange={(v) => void setGroupTags(v).catch(logFailure)}
          />
          <HelpText>Group tags by first letter in the sidebar.</HelpText>
        </div>
        <div className="mt-8 flex flex-col gap-4">
          <LabelledCheckbox
            id="play-on-hover"
            label="Play animations on hover"
            checked={playOnHover}
            onChange={(v) => void setPlayOnHover(v).catch(logFailure)}
          />
          <HelpText>The card under the pointer or with the keyboard focus plays its GIF.</HelpText>
        </div>
      </SettingsRow>
      <SettingsRow label="Library:">
        <div className="flex flex-col items-start gap-4">
          <LabelledCheckbox
            id="enable-inbox"
            label="Enable Inbox Automation"
            checked={enableInbox}
            onChange={(v) => void setEnableInbox(v).catch(logFailure)}
          />
          <HelpText>Use automation software (e.g. Hazel) to save gifs to your library.</HelpText>
          <SmallButton onClick={() => void reveal(inboxFolder(dataDir)).catch(logFailure)}>{revealLabel()}</SmallButton>
        </div>
        <div className="mt-8 flex flex-col items-start gap-4">
          <LabelledCheckbox
            id="import-duplicates"
            label="Import duplicates anyway"
            checked={importDuplicates}
            onChange={(v) => void setImportDuplicates(v).catch(logFailure)}
          />
          <HelpText>Otherwise a file whose content is already in your library is left out.</HelpText>
        </div>
      </SettingsRow>
    </>
  );
}
