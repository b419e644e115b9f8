import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";

import * as shell from "./fake-shell";

vi.mock("../../src/shell", () => import("./fake-shell"));

// findBy and waitFor wait for a condition; on a loaded machine it may take longer than a second.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
  shell.reset();
});
