import { beforeEach, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
// Rendering whole screens is slow on a loaded machine; these are not timing tests.
vi.setConfig({ testTimeout: 30000 });
import i18n from "../i18n";
import { useUiStore } from "../stores/uiStore";
import { LibraryPage } from "./LibraryPage";

const cards = () => screen.queryAllByTestId("library-card").map((c) => c.dataset.repoId);

beforeEach(async () => {
  useUiStore.setState({ currentPage: "kel-market", pendingRepoId: null });
  await i18n.changeLanguage("en-US");
});

it("filters by search and chip, and One-Click hands the repository to Discover", async () => {
  render(<LibraryPage />);
  await act(async () => {});
  expect(cards()).toHaveLength(14);
  expect(screen.getAllByTestId("library-ribbon")).toHaveLength(4);

  const chip = screen.getAllByTestId("library-chip").find((c) => c.textContent === "reasoning")!;
  fireEvent.click(chip);
  expect(cards()).toEqual(["Qwen/Qwen2.5-32B-Instruct", "deepseek-ai/DeepSeek-V2-Lite-Chat"]);
  fireEvent.change(screen.getByTestId("library-search"), { target: { value: "vision" } });
  expect(cards()).toEqual([]);
  expect(screen.getByTestId("library-no-match").textContent).toBe("No models match your search");
  fireEvent.click(screen.getByTestId("library-clear-tag"));
  expect(cards()).toEqual(["meta-llama/Llama-3.2-11B-Vision-Instruct"]);

  fireEvent.change(screen.getByTestId("library-search"), { target: { value: "" } });
  const qwen = document.querySelector('[data-repo-id="Qwen/Qwen2.5-32B-Instruct"] [data-testid="library-one-click"]')!;
  fireEvent.click(qwen);
  expect(useUiStore.getState()).toMatchObject({ pendingRepoId: "Qwen/Qwen2.5-32B-Instruct", currentPage: "discover" });
});

it("shows the bundled list on its very first render, never the no-match text before it", () => {
  // A server render is exactly the first render: no effect runs after it.
  const html = renderToStaticMarkup(<LibraryPage />);
  expect(html.match(/data-testid="library-card"/g)).toHaveLength(14);
  expect(html).not.toContain("library-no-match");
});

it("writes each model's size as the other sizes are: the language's number and unit", async () => {
  await i18n.changeLanguage("fr-FR");
  try {
    render(<LibraryPage />);
    await act(async () => {});
    const size = document.querySelector('[data-repo-id="meta-llama/Llama-3.2-1B"] [data-testid="library-size"]')!;
    expect(size.textContent).toBe("1,1\u00a0Go");
  } finally {
    await i18n.changeLanguage("en-US");
  }
});
