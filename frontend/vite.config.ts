import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The built tree (dist/index.html + dist/assets/) is embedded into the agent and
// served from its own URI scheme, so every file lives under "/assets/" and
// nothing is inlined or fetched from another origin.
export default defineConfig(({ mode }) => ({
  base: "/",
  // A benchmark build (--mode bench) runs React's profiling build, so that render timing can be recorded.
  resolve: mode === "bench" ? { alias: { "react-dom/client": "react-dom/profiling" } } : {},
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The machines that run this are small and shared; a slow test is not a failed one.
    testTimeout: 20000,
  },
}));
