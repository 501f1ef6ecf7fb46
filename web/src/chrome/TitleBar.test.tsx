import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
// Rendering whole screens is slow on a loaded machine; these are not timing tests.
vi.setConfig({ testTimeout: 30000 });
import { fake, reject } from "../test/fakeBridge";
import i18n from "../i18n";
import { useSettingsStore } from "../stores/settingsStore";
import { useToastStore } from "../stores/toastStore";
import { useUiStore } from "../stores/uiStore";
import { resetDownloadState } from "../stores/downloadStore";
import { TitleBar } from "./TitleBar";
import { taskRecord } from "../test/taskRecord";

const flush = () => act(async () => {});
const toastTexts = () => useToastStore.getState().toasts.map((t) => [t.variant ?? "default", t.description]);

async function show() {
  render(<TitleBar />);
  await flush();
}

// The menu opens on a pointer press of its trigger (its module may still be on its way); its
// items act on a click.
async function choose(item: string) {
  const trigger = screen.getByTestId("menu-button");
  fireEvent.pointerDown(trigger, { button: 0, pointerType: "mouse" });
  fireEvent.click(await screen.findByTestId(item, undefined, { timeout: 10000 }));
  await flush();
}

beforeEach(async () => {
  fake.reset();
  resetDownloadState();
  useUiStore.setState({ currentPage: "settings" });
  useSettingsStore.setState({ language: "de-DE" });
  useToastStore.setState({ toasts: [] });
  await i18n.changeLanguage("en-US");
});
afterEach(() => vi.useRealTimers());

describe("the bar", () => {
  // First in the file: the menu's module is loaded once per file.
  it("draws the menu's button before the menu's module is there, and a press then opens the menu", async () => {
    await show();
    const before = screen.getByTestId("menu-button");
    expect(before.getAttribute("aria-label")).toBe("Menu");
    expect(screen.queryByTestId("title-menu")).toBeNull();
    fireEvent.pointerDown(before, { button: 0, pointerType: "mouse" });
    expect(await screen.findByTestId("title-menu", undefined, { timeout: 10000 })).toBeTruthy();
    expect(screen.getByTestId("menu-about").textContent).toBe("About Software");
    // The menu's own trigger took the place of the first button, looking the same.
    const trigger = screen.getByTestId("menu-button");
    expect(trigger).not.toBe(before);
    expect(trigger.className).toBe(before.className);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
  });

  it("drags after a 200 ms hold, toggles maximise once on a double click, and ignores its buttons", async () => {
    await show();
    vi.useFakeTimers();
    const spacer = screen.getByTestId("titlebar-spacer");
    fireEvent.mouseDown(spacer, { button: 0 });
    act(() => void vi.advanceTimersByTime(250));
    fireEvent.mouseUp(spacer);
    expect(fake.callsOf("start_window_drag")).toHaveLength(1);

    fireEvent.mouseDown(spacer, { button: 0 });
    fireEvent.mouseUp(spacer);
    fireEvent.mouseDown(spacer, { button: 0 });
    fireEvent.mouseUp(spacer);
    fireEvent.doubleClick(spacer, { button: 0 });
    act(() => void vi.advanceTimersByTime(500));
    expect(fake.callsOf("start_window_drag")).toHaveLength(1);
    expect(fake.maximized).toBe(true);

    fireEvent.mouseDown(screen.getByTestId("menu-button"), { button: 0 });
    fireEvent.doubleClick(screen.getByText("Kelvorn Brisel"), { button: 0 });
    act(() => void vi.advanceTimersByTime(500));
    expect(fake.callsOf("start_window_drag")).toHaveLength(1);
    expect(fake.maximized).toBe(true);
    vi.useRealTimers();
    await flush();
    expect(screen.getByTitle("Restore")).toBeTruthy();
    expect(screen.getByTestId("page-title").textContent).toBe("Settings");
  });

  it("toggles between English and the setting's language", async () => {
    await show();
    await choose("menu-language");
    // The German table is loaded on demand before the texts switch.
    await vi.waitFor(() => expect(i18n.language).toBe("de-DE"));
    const trigger = screen.getByTestId("menu-button");
    fireEvent.pointerDown(trigger, { button: 0, pointerType: "mouse" });
    await flush();
    expect(screen.getByTestId("menu-language").textContent).toBe("English");
    expect(useSettingsStore.getState().language).toBe("de-DE");
  });
});

describe("import of an unfinished download", () => {
  it("opens the side-file dialog; a cancel does nothing", async () => {
    fake.answer("dialog.open", null);
    await show();
    await choose("menu-import");
    expect(fake.callsOf("dialog.open")[0].args).toEqual({
      title: "Import Unfinished Download",
      filters: [{ name: "Part Meta", extensions: ["meta", "queue"] }],
      directory: false,
      multiple: false,
    });
    expect(fake.callsOf("import_unfinished_download")).toEqual([]);
    expect(useUiStore.getState().currentPage).toBe("settings");
    expect(toastTexts()).toEqual([]);
  });

  const ID = "3f2a9c1e-0000-4000-8000-000000000000";
  const listed = (filename: string) => taskRecord(ID, { filename, save_path: `/data/${filename}`, total_size: 10, downloaded_size: 4 });

  it("shows the Downloads page with a toast naming the imported file and loads the list", async () => {
    fake.answer("dialog.open", "/data/x.part.meta");
    fake.answer("import_unfinished_download", ID);
    fake.answer("get_download_tasks", [listed("model-Q4_K_M.gguf")]);
    await show();
    await choose("menu-import");
    expect(fake.callsOf("import_unfinished_download")[0].args).toEqual({ metaPath: "/data/x.part.meta" });
    expect(useUiStore.getState().currentPage).toBe("downloads");
    expect(toastTexts()).toEqual([["default", "Imported \u2068model-Q4_K_M.gguf\u2069"]]);
    expect(fake.callsOf("get_download_tasks")).toHaveLength(1);
  });

  it("shows a refused import's text; a task already listed is named by its file", async () => {
    fake.answer("dialog.open", "/data/x.part.meta");
    fake.answer("import_unfinished_download", reject("IO错误: the side file cannot be read"));
    await show();
    await choose("menu-import");
    expect(toastTexts()).toEqual([["destructive", "Disk or file error: \u2068the side file cannot be read\u2069"]]);

    fake.answer("import_unfinished_download", ID);
    fake.answer("get_download_tasks", [listed("<b>m</b>.gguf")]);
    await choose("menu-import");
    fake.answer("import_unfinished_download", reject(`下载失败: Task '${ID}' is already in the download list`));
    await choose("menu-import");
    expect(toastTexts()[0]).toEqual(["destructive", "Download failed: \u2068<b>m</b>.gguf\u2069 is already in the download list"]);
  });
});

describe("update check", () => {
  it("shows a new version without notes, and the required line", async () => {
    fake.answer("check_for_update", {
      has_update: true,
      latest_version: null,
      download_url: null,
      release_notes: "",
      is_required: true,
      file_size: null,
      checksum: null,
    });
    await show();
    await choose("menu-update");
    const body = screen.getByTestId("update-body");
    expect(fake.callsOf("check_for_update")[0].args).toEqual({ currentVersion: "0.1.0" });
    expect(body.textContent).toBe("New version  available!This update is required.");
    expect(screen.queryByTestId("release-notes")).toBeNull();
  });

  it("closes the dialog and toasts when the service cannot be reached", async () => {
    fake.answer("check_for_update", reject("Network error: Couldn't connect to server"));
    await show();
    await choose("menu-update");
    expect(screen.queryByTestId("update-dialog")).toBeNull();
    expect(toastTexts()).toEqual([["destructive", "Network error: Couldn't connect to server"]]);
  });
});

describe("feedback", () => {
  const field = (id: string) => screen.getByTestId(id) as HTMLInputElement;
  const fill = (id: string, value: string) => fireEvent.change(field(id), { target: { value } });

  it("requires a title and details, sends them untrimmed, and keeps them on a failure", async () => {
    await show();
    await choose("menu-feedback");
    fill("feedback-title", "   ");
    fill("feedback-details", "x");
    fireEvent.click(screen.getByTestId("feedback-submit"));
    await flush();
    expect(screen.getByTestId("feedback-error").textContent).toBe("Title and details are required");
    expect(fake.callsOf("submit_feedback")).toEqual([]);

    fake.answer("submit_feedback", reject("Network error: Couldn't connect to server"));
    fill("feedback-title", " Slow ");
    fireEvent.click(screen.getByTestId("feedback-submit"));
    await flush();
    expect(fake.callsOf("submit_feedback")[0].args).toMatchObject({ title: " Slow ", content: "x", email: null, version: "0.1.0" });
    expect(screen.getByTestId("feedback-error").textContent).toBe("Network error: Couldn't connect to server");
    expect(field("feedback-title").value).toBe(" Slow ");

    fake.answer("submit_feedback", { success: true, message: "Thanks" });
    fill("feedback-email", "me@example.org");
    fireEvent.click(screen.getByTestId("feedback-submit"));
    await flush();
    expect(fake.callsOf("submit_feedback")[1].args.email).toBe("me@example.org");
    expect(screen.queryByTestId("feedback-dialog")).toBeNull();
    expect(toastTexts()).toEqual([["default", "Feedback submitted successfully!"]]);

    // Opened again from the menu, the form is empty.
    await choose("menu-feedback");
    expect(field("feedback-title").value).toBe("");
    expect(screen.queryByTestId("feedback-error")).toBeNull();
  });
});
