import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The launcher embeds dist/ (index.html, favicon.svg, assets/); development builds of the
// launcher load the page from the development server on port 1420 instead.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", assetsDir: "assets", target: "es2022" },
});
