import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";

// The page runs in Qt WebEngine 6.4 (Chromium 102).
export default defineConfig({
  plugins: [react()],
  base: "./",
  resolve: { alias: { "@": resolve(__dirname, "src") } },
  build: {
    target: ["chrome100", "es2020"],
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { index: resolve(__dirname, "index.html"), 404: resolve(__dirname, "404.html") },
    },
  },
  // scripts/dev.sh points the app here (KIVARA_DEV_URL); src/app/data-dir.ts
  // recognises pages served from this address.
  server: { port: 5173, strictPort: true },
});
