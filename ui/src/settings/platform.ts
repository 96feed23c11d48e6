// The title bar lies over the page where the window system draws it that way
// (macOS); the tab strip then leaves room for the window buttons.
import { currentDesktop } from "../library/reveal";

export const titleBarOverPage = () => currentDesktop() === "macos";
