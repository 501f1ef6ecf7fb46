// Component tests run against happy-dom; the bridge is mocked per test file.
import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => cleanup());
