import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake } from "../test/fakeBridge";
import "../i18n";
import { useSettingsStore } from "../stores/settingsStore";
import { resetDownloadState } from "../stores/downloadStore";
import { toast } from "../stores/toastStore";
import { useUiStore } from "../stores/uiStore";
import { AppRoot } from "./AppRoot";
import { ErrorBoundary } from "./ErrorFallback";

const uaData = (platformVersion: string | null) =>
  Object.defineProperty(navigator, "userAgentData", {
    configurable: true,
    value: platformVersion === null ? undefined : { getHighEntropyValues: async () => ({ platform: "Windows", platformVersion }) },
  });

const ev = (task_id: string, type: string, event_seq = 1) => ({ type, task_id, event_seq, session_epoch: 1, downloaded: 1, total: 2, speed: 1, eta_secs: 1 });
const entry = (page: string) => document.querySelector(`[data-page="${page}"]`) as HTMLButtonElement;
const badge = () => screen.queryByTestId("downloads-badge")?.textContent ?? null;
// The events' changes reach the store at the next frame.
const nextFrame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));

async function renderApp() {
  const r = render(<AppRoot />);
  await act(async () => {});
  return r;
}

beforeEach(() => {
  fake.reset();
  resetDownloadState();
  uaData("");
  useUiStore.setState({ currentPage: "discover" });
  useSettingsStore.setState({ language: "en-US" });
});
afterEach(() => vi.useRealTimers());

describe("page shell", { timeout: 20000 }, () => {
  // Each case draws whole pages (Settings, Discover): under a loaded machine that takes seconds.
  it("starts on Discover with no badge, counts tasks of every status, and listens once", async () => {
    await renderApp();
    expect(entry("discover").getAttribute("aria-current")).toBe("page");
    expect(screen.getByTestId("page").dataset.page).toBe("discover");
    expect(badge()).toBeNull();
    expect(fake.callsOf("get_download_tasks")).toHaveLength(1);
    expect(fake.listenerCount("download-event")).toBe(1);
    act(() => {
      fake.emit("download-event", ev("a", "completed"));
      fake.emit("download-event", ev("b", "cancelled"));
      fake.emit("download-event", ev("c", "failed"));
    });
    await nextFrame();
    expect(badge()).toBe("3");
    // The tasks the page did not know are asked for by name, together.
    await vi.waitFor(() => expect(fake.callsOf("get_download_tasks").map((c) => c.args)).toEqual([{}, { ids: ["a", "b", "c"] }]));
    expect([...document.querySelectorAll('[data-page] [data-testid="sidebar-label"]')].map((s) => s.textContent)).toEqual([
      "Discover",
      "Downloads",
      "Local Assets",
      "Settings",
      "KEL Model Library",
    ]);
  });

  it.each([
    ["ar-SA", "٣"],
    ["fa-IR", "۳"],
    ["bn-BD", "৩"],
  ])("%s: the badge counts in the language's digits", async (language, three) => {
    useSettingsStore.setState({ language });
    await renderApp();
    act(() => {
      for (const id of ["a", "b", "c"]) fake.emit("download-event", ev(id, "paused"));
    });
    await nextFrame();
    await vi.waitFor(() => expect(badge()).toBe(three));
  });

  it("lists the tasks once more when the start-up recovery ends after the first load", async () => {
    const paused = (id: string) => ({ ...ev(id, "x"), id, repo_id: "o/r", filename: `${id}.bin`, save_path: `/m/${id}.bin`, status: "Paused" });
    fake.answer("get_download_tasks", []);
    await renderApp();
    // Both listeners are asked for before the first load: an end after its answer is heard.
    const at = (name: string) => fake.calls.findIndex((c) => c.name === name);
    expect(at("listen:download-event")).toBeGreaterThanOrEqual(0);
    expect(at("listen:tasks-recovered")).toBeGreaterThanOrEqual(0);
    expect(Math.max(at("listen:download-event"), at("listen:tasks-recovered"))).toBeLessThan(at("get_download_tasks"));
    expect(badge()).toBeNull();
    fake.answer("get_download_tasks", [paused("a"), paused("b")]);
    await act(async () => fake.emit("tasks-recovered", { recovered: 2 }));
    expect(badge()).toBe("2");
    expect(fake.callsOf("get_download_tasks").map((c) => c.args)).toEqual([{}, {}]);
  });

  it("keeps exactly one download-event listener through strict mode's second mount", async () => {
    render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
    await act(async () => {});
    expect(fake.listenerCount("download-event")).toBe(1);
    expect(fake.listenerCount("tasks-recovered")).toBe(1);
    act(() => fake.emit("download-event", ev("a", "paused")));
    await nextFrame();
    expect(badge()).toBe("1");
  });

  it("creates a page anew at each change and shows Discover for an unknown id", async () => {
    await renderApp();
    const first = screen.getByTestId("page");
    const main = screen.getByTestId("main-content");
    main.scrollTop = 480;
    fireEvent.click(entry("settings"));
    expect(screen.getByTestId("page").dataset.page).toBe("settings");
    expect(main.scrollTop).toBe(0); // each page opens at its top
    expect(screen.getByTestId("page-title").textContent).toBe("Settings");
    fireEvent.click(entry("discover"));
    const again = screen.getByTestId("page");
    expect(again.dataset.page).toBe("discover");
    expect(again).not.toBe(first);
    expect(again.className).toContain("page-enter");
    act(() => useUiStore.getState().setPage("nowhere"));
    expect(screen.getByRole("heading").textContent).toBe("Discover Models");
    expect(screen.getByTestId("page-title").textContent).toBe("");
    expect(document.querySelector("[aria-current]")).toBeNull();
  });

  it("a right-to-left language sets dir and lang on the document, and the texts follow the setting", async () => {
    await renderApp();
    act(() => useSettingsStore.setState({ language: "ar-SA" }));
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(document.documentElement.getAttribute("lang")).toBe("ar-SA");
    act(() => useSettingsStore.setState({ language: "en-US" }));
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
    expect(entry("local").textContent).toBe("Local Assets");
  });

  it("the framed layout on Windows 10 squares its corners while maximised; plain elsewhere", async () => {
    uaData("10.0.19045");
    await renderApp();
    const frame = () => screen.getByTestId("frame");
    expect(frame().parentElement!.dataset.layout).toBe("framed");
    expect(frame().className).toContain("rounded-xl");
    expect(frame().className).toContain("h-[calc(100vh-4px)]");
    await act(async () => {
      fake.maximized = true;
      fake.emit("window-resized", {});
    });
    expect(frame().className).toContain("rounded-none");
    expect(frame().className).toContain("h-screen");
  });

  it("a web view whose client hints name no Windows 10 build gets the plain layout", async () => {
    uaData("6.1.0");
    await renderApp();
    expect(screen.getByTestId("frame").dataset.layout).toBe("plain");
  });
});

describe("toaster", () => {
  it("comes with the first toast and shows it", async () => {
    await renderApp();
    expect(screen.queryByRole("region")).toBeNull();
    act(() => void toast({ description: "Saved to disk" }));
    expect(await screen.findByText("Saved to disk", undefined, { timeout: 10000 })).toBeTruthy();
  });
});

describe("error boundary", () => {
  it("shows the thrown text and Reload reloads the page", async () => {
    const reload = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    Object.defineProperty(window, "location", { configurable: true, value: { ...window.location, reload } });
    function Boom(): never {
      throw "plain text failure";
    }
    render(
      <ErrorBoundary>
        <Boom />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Application Error");
    expect(screen.getByText("plain text failure")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
