// What the settings window shows differently on macOS: the title bar lies over
// the page there (the tab strip leaves room for the window buttons), and the
// file manager is the Finder. Chromium names the system in its user agent.
const onMac = () => typeof navigator !== "undefined" && /Macintosh|Mac OS X/.test(navigator.userAgent);

export const titleBarOverPage = onMac;

export const revealButtonText = () => (onMac() ? "Reveal in Finder" : "Show in File Manager");
