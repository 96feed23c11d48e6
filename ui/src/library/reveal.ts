// Shows a file or folder in the system's file manager. Stand-in that only
// logs, until the reveal program is wired to the page.
export async function reveal(path: string): Promise<void> {
  console.log("Reveal", path);
}
