import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  test: {
    projects: [
      {
        extends: true,
        // The waits are for conditions; the generous limits only matter on a loaded machine.
        test: {
          name: "unit",
          environment: "jsdom",
          include: ["tests/unit/**/*.test.{ts,tsx}"],
          setupFiles: ["tests/unit/setup.ts"],
          testTimeout: 30000,
        },
      },
      {
        extends: true,
        test: { name: "browser", environment: "node", include: ["tests/browser/**/*.test.ts"], testTimeout: 60000, hookTimeout: 60000 },
      },
    ],
  },
});
