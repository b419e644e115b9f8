import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

import * as shell from "./fake-shell";

vi.mock("../../src/shell", () => import("./fake-shell"));

afterEach(() => {
  cleanup();
  shell.reset();
});
