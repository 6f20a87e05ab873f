// Builds the viewer into one HTML document, one script and one style sheet
// with stable names: index.html, assets/index.js, assets/index.css.
//
// The output folder comes from --outDir on the command line, else from
// TERRAVO_FRONTEND_OUT, else dist/wexa_frontend at the repository root.

import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const root = fileURLToPath(new URL(".", import.meta.url));
const defaultOut = fileURLToPath(new URL("../../dist/wexa_frontend", import.meta.url));

export default defineConfig({
  root,
  base: "./",
  publicDir: false,
  logLevel: "warn",
  build: {
    outDir: process.env.TERRAVO_FRONTEND_OUT || defaultOut,
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith(".css")) ? "assets/index.css" : "assets/[name][extname]"),
      },
    },
  },
});
