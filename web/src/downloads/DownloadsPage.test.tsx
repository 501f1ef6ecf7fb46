import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake, reject } from "../test/fakeBridge";
import i18n from "../i18n";
import type { DownloadTask } from "../lib/api";
import { loadDownloadTasks, resetDownloadState, useDownloadStore } from "../stores/downloadStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useToastStore } from "../stores/toastStore";
import { DownloadsPage } from "./DownloadsPage";
import { useConfiguredHub } from "../stores/configuredHub";
import { taskRecord } from "../test/taskRecord";

const task = (id: string, fields: Partial<DownloadTask> = {}): DownloadTask =>
  taskRecord(id, { filename: "sub/m.gguf", save_path: "/d/models/sub/m.gguf", status: "Downloading", ...fields });

const cards = () => screen.queryAllByTestId("download-card");
const card = (id: string) => cards().find((c) => c.dataset.taskId === id)!;
const toasts = () => useToastStore.getState().toasts.map((t) => [t.title, t.description]);

async function show(tasks: DownloadTask[]) {
  useDownloadStore.getState().addTasks(tasks);
  render(<DownloadsPage />);
  // The cards come one frame after the page.
  await act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
}

// happy-dom lays nothing out: give the scrolling area a height so that the list draws its rows,
// and place the page at the document's top with the list `listAt` below it, moved by the scroll.
let listAt = 0;
const realRect = HTMLElement.prototype.getBoundingClientRect;
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 2000 });
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const isList = this.matches('[data-testid="downloads-page"] > div');
    return new DOMRect(0, (isList ? listAt : 0) - document.documentElement.scrollTop, 0, 0);
  };
});
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  HTMLElement.prototype.getBoundingClientRect = realRect;
});

async function scrollTo(top: number) {
  await act(async () => {
    document.documentElement.scrollTop = top;
    document.documentElement.dispatchEvent(new Event("scroll"));
  });
}

beforeEach(() => {
  fake.reset();
  resetDownloadState();
  useToastStore.setState({ toasts: [] });
  useSettingsStore.setState({ mirrorUrl: "https://huggingface.co", proxyEnabled: false, hfToken: "" });
  useConfiguredHub.setState({ url: "https://huggingface.co" });
  void i18n.changeLanguage("en-US");
  listAt = 0;
});

// The direction a text takes from its first letter (digits and signs have none).
function firstStrong(text: string): "rtl" | "ltr" | null {
  for (const ch of text) {
    if (/[\p{Script=Hebrew}\p{Script=Arabic}]/u.test(ch)) return "rtl";
    if (/\p{L}/u.test(ch)) return "ltr";
  }
  return null;
}

describe("a card's progress in the language's direction", { timeout: 20000 }, () => {
  // The units come from the table: a right-to-left unit beside European (he, fa: Persian) or
  // Arabic-Indic digits must read from the right, a Latin one from the left, whatever the page.
  it.each([
    ["he-IL", "rtl"],
    ["fa-IR", "rtl"],
    ["ar-SA", "rtl"],
    ["en-US", "ltr"],
  ])("%s: sizes, speed and time left follow their own first letter (%s)", async (lng, dir) => {
    await i18n.changeLanguage(lng);
    await show([task("d", { total_size: 3.25 * 1024 ** 3, downloaded_size: 1.5 * 1024 ** 2, speed: 2.5 * 1024 ** 2, eta_secs: 32 * 60 + 58 })]);
    const sizes = within(card("d")).getByTestId("card-size-pair");
    const speed = within(card("d")).getByTestId("card-speed");
    for (const el of [sizes, speed]) {
      expect(el.getAttribute("dir")).toBe("auto");
      expect(firstStrong(el.textContent!), el.textContent!).toBe(dir);
    }
    // The time left sits in the table's sentence as a first-strong isolate, never a left-to-right one.
    const eta = within(card("d")).getByTestId("card-eta").textContent!;
    expect(eta).not.toContain("\u2066");
    const time = /\u2068([^\u2069]*)\u2069/.exec(eta)?.[1] ?? "";
    expect(firstStrong(time), eta).toBe(dir);
    expect(within(card("d")).getByTestId("card-percent").textContent).toBe(new Intl.NumberFormat(lng, { style: "percent" }).format(0));
  });
});

describe("Downloads page", { timeout: 20000 }, () => {
  it("groups by status in fixed order and shows names and errors as text", async () => {
    await show([
      task("c", { status: "Completed", downloaded_size: 95 }),
      task("f", { status: { Failed: "<b>503</b>" }, filename: "<img src=x onerror=alert(1)>.gguf", save_path: "/d/<img src=x onerror=alert(1)>.gguf" }),
      task("x", { status: "Cancelled" }),
      task("p", { status: "Paused" }),
      task("d"),
    ]);
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["Active (1)", "Paused (1)", "Failed (1)", "Completed (1)"]);
    expect(cards().map((c) => c.dataset.taskId)).toEqual(["d", "p", "f", "c"]);
    const failed = card("f");
    expect(failed.querySelector("img, b")).toBeNull();
    expect(within(failed).getByTestId("card-error").textContent).toBe("<b>503</b>");
    expect(within(failed).getByTestId("card-filename").textContent).toBe("<img src=x onerror=alert(1)>.gguf");
    expect(within(card("d")).getByTestId("card-percent").textContent).toBe("40%");
    // Completed holds every byte, even when the last progress event was an earlier one.
    expect(within(card("c")).getByTestId("card-percent").textContent).toBe("100%");
  });

  it("draws only the rows on screen, at tops from their kind's height, and those a scroll brings", async () => {
    const many = Array.from({ length: 1000 }, (_, i) => task(`t${i}`, { status: "Pending", downloaded_size: 0 }));
    await show(many);
    // A heading of 42, then pending cards of 129 with their gap, the last without it.
    const topOf = (id: string) => card(id).parentElement!.parentElement!.style.transform;
    const list = screen.getByTestId("downloads-page").lastElementChild as HTMLElement;
    expect(list.style.height).toBe(`${42 + 1000 * 129 - 8}px`);
    const drawn = () => cards().map((c) => c.dataset.taskId);
    expect(drawn()[0]).toBe("t0");
    expect(drawn()).toContain("t15");
    expect(drawn().length).toBeLessThan(25);
    expect(topOf("t15")).toBe(`translateY(${42 + 15 * 129}px)`);
    await scrollTo(42 + 500 * 129);
    expect(drawn()).not.toContain("t0");
    expect(drawn()).toEqual(expect.arrayContaining(["t500", "t515"]));
    expect(drawn().length).toBeLessThan(30);
    expect(topOf("t500")).toBe(`translateY(${42 + 500 * 129}px)`);
    // What is above the list grew by ten cards without a resize: the next scroll finds the list lower.
    expect(drawn()).not.toContain("t490");
    listAt = 10 * 129;
    await scrollTo(42 + 500 * 129 + 1);
    expect(drawn()).toEqual(expect.arrayContaining(["t490", "t505"]));
    expect(drawn()).not.toContain("t515");
    await scrollTo(0);
  });

  describe("a row above the view measured unlike its estimate", () => {
    // The rows' observer, reporting what the test says a row measures.
    let observers: { cb: ResizeObserverCallback; els: Set<Element> }[] = [];
    class FakeResizeObserver {
      entry: { cb: ResizeObserverCallback; els: Set<Element> };
      constructor(cb: ResizeObserverCallback) {
        this.entry = { cb, els: new Set() };
        observers.push(this.entry);
      }
      observe(el: Element) {
        this.entry.els.add(el);
      }
      unobserve(el: Element) {
        this.entry.els.delete(el);
      }
      disconnect() {
        this.entry.els.clear();
      }
    }
    beforeEach(() => {
      observers = [];
      vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    });
    afterEach(async () => {
      await scrollTo(0);
      vi.unstubAllGlobals();
    });
    const rowOf = (id: string) => card(id).parentElement!.parentElement!;
    const rowTop = (id: string) => Number(/translateY\(([-\d.]+)px\)/.exec(rowOf(id).style.transform)![1]);
    const measure = (id: string, size: number) =>
      act(async () => {
        const row = rowOf(id);
        const o = observers.find((e) => e.els.has(row))!;
        o.cb([{ target: row, borderBoxSize: [{ blockSize: size, inlineSize: 800 }] } as unknown as ResizeObserverEntry], o as unknown as ResizeObserver);
      });

    // 1000 pending cards of 129 under a heading of 42, the list 60 below the page's top, scrolled
    // to t500's top; t497 to t518 are drawn, t517 below the view. t500 keeps its place on screen,
    // t510 moves only by what the rows between them changed.
    it.each([
      [
        "a card taller than its kind",
        [
          ["t500", 129],
          ["t498", 179],
        ],
        50,
        10 * 129,
      ],
      ["the first card of its kind, 10 taller than the theme's", [["t498", 139]], 500 * 10, 10 * 139],
      [
        "a card shorter than its kind",
        [
          ["t500", 129],
          ["t499", 100],
        ],
        -29,
        10 * 129,
      ],
      [
        "a card below the view",
        [
          ["t500", 129],
          ["t517", 179],
        ],
        0,
        10 * 129,
      ],
    ] as const)("%s: the rows on screen stay where they were", async (_name, measures, shift, t510) => {
      listAt = 60;
      await show(Array.from({ length: 1000 }, (_, i) => task(`t${i}`, { status: "Pending", downloaded_size: 0 })));
      const start = 60 + 42 + 500 * 129;
      await scrollTo(start);
      const onScreen = (id: string) => listAt + rowTop(id) - document.documentElement.scrollTop;
      expect([onScreen("t500"), onScreen("t510")]).toEqual([0, 10 * 129]);
      for (const [id, size] of measures) await measure(id, size);
      expect(document.documentElement.scrollTop).toBe(start + shift);
      expect([onScreen("t500"), onScreen("t510")]).toEqual([0, t510]);
    });
  });

  it("names the file on disk, with direction controls of a name made visible", async () => {
    await show([
      task("r", { filename: "model.gguf", save_path: "/d/model (1).gguf" }),
      task("s", { filename: "sub/m.gguf", save_path: "/d/models/sub/m (2).gguf" }),
      task("b", { filename: "model-\u202Efdp.gguf", save_path: "/d/model-\u202Efdp.gguf", status: { Failed: "File already exists: /d/a\u2067b" } }),
    ]);
    const shown = (id: string, testId: string) => within(card(id)).getByTestId(testId).textContent;
    expect(shown("r", "card-filename")).toBe("model (1).gguf");
    expect(shown("s", "card-filename")).toBe("sub/m (2).gguf");
    expect(shown("b", "card-filename")).toBe("model-\uFFFDfdp.gguf");
    expect(shown("b", "card-error")).toBe("File already exists: /d/a\uFFFDb");
    expect(card("b").textContent).not.toMatch(/[\u202A-\u202E\u2066-\u2069]/);
    expect(within(card("b")).getByTestId("card-filename").getAttribute("title")).toBe("model-\uFFFDfdp.gguf");
  });

  it("retry keeps the card while the start is refused, and says why", async () => {
    useSettingsStore.setState({ mirrorUrl: "https://hf-mirror.com/", hfToken: "hf_x" });
    fake.answer("start_download_batch", reject("文件已存在: File already exists: m.gguf"));
    await show([task("f", { status: { Failed: "boom" }, sha256_expected: "ab12" })]);
    await act(async () => fireEvent.click(within(card("f")).getByTestId("card-retry")));
    expect(fake.calls.map((c) => c.name)).toEqual(["cancel_download", "start_download_batch"]);
    // The folder is save_path less the file's path in the repository; the digest of the first
    // start goes again.
    expect(fake.callsOf("start_download_batch")[0].args).toEqual({
      repoId: "owner/repo",
      files: [{ filename: "sub/m.gguf", size: 100, sha256: "ab12" }],
      saveDir: "/d/models",
      mirrorUrl: "https://hf-mirror.com/",
      token: "hf_x",
    });
    expect(card("f")).toBeTruthy();
    expect(toasts()).toEqual([["Retry", "File already exists: \u2068m.gguf\u2069"]]);
    expect((within(card("f")).getByTestId("card-retry") as HTMLButtonElement).disabled).toBe(false);
  });

  it("switch source replaces the card once the new task is in the store", async () => {
    fake.answer("start_download_batch", ["n"]);
    fake.answer("get_download_tasks", [task("n", { status: "Pending", downloaded_size: 0 })]);
    await show([task("f", { status: { Failed: "boom" } })]);
    expect(within(card("f")).getByTestId("card-switch").textContent).toBe("Switch to Mirror");
    await act(async () => fireEvent.click(within(card("f")).getByTestId("card-switch")));
    expect(fake.callsOf("start_download_batch")[0].args.mirrorUrl).toBe("https://hf-mirror.com");
    expect([...useDownloadStore.getState().tasks.keys()]).toEqual(["n"]);
    expect(within(card("n")).getByTestId("card-filename").textContent).toBe("sub/m.gguf");
  });

  it("resume: a refusal shows the native text and gives the button back", async () => {
    fake.answer("resume_download", reject("下载失败: Download queue full, please retry later"));
    await show([task("p", { status: "Paused" })]);
    await act(async () => fireEvent.click(within(card("p")).getByTestId("card-resume")));
    expect(toasts()).toEqual([[undefined, "Download queue is full, try again later"]]);
    expect(within(card("p")).getByTestId("card-resume").textContent).toBe("Resume");
  });

  it("a mirror address ending in '/' gives a link without '//'; proxy uses the hub", async () => {
    useSettingsStore.setState({ mirrorUrl: "http://127.0.0.1:5/" });
    await show([task("d")]);
    expect(within(card("d")).getByTestId("card-link").textContent).toBe("http://127.0.0.1:5/owner/repo/resolve/main/sub/m.gguf");
    act(() => useSettingsStore.setState({ proxyEnabled: true }));
    expect(within(card("d")).getByTestId("card-link").textContent).toBe("https://huggingface.co/owner/repo/resolve/main/sub/m.gguf");
    // "The hub" is the one the native side was configured with, also as the stored hub address.
    act(() => useConfiguredHub.setState({ url: "http://127.0.0.1:7" }));
    expect(within(card("d")).getByTestId("card-link").textContent).toBe("http://127.0.0.1:7/owner/repo/resolve/main/sub/m.gguf");
    act(() => useSettingsStore.setState({ proxyEnabled: false, mirrorUrl: "https://huggingface.co/" }));
    expect(within(card("d")).getByTestId("card-link").textContent).toBe("http://127.0.0.1:7/owner/repo/resolve/main/sub/m.gguf");
  });

  it("the context menu follows the status; a pause refusal reaches the user", async () => {
    fake.answer("pause_download", reject("任务未找到: Task 'd' not found"));
    await show([task("d")]);
    fireEvent.contextMenu(card("d"), { clientX: 10, clientY: 10 });
    const menu = screen.getByTestId("context-menu");
    expect(
      within(menu)
        .getAllByRole("menuitem")
        .map((b) => b.textContent),
    ).toEqual(["File Details", "Copy Filename", "Cancel Task"]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByTestId("context-menu")).toBeNull();
    await act(async () => fireEvent.click(within(card("d")).getByTestId("card-pause")));
    expect(toasts()).toEqual([["Pause", "Download task not found: \u2068Task 'd' not found\u2069"]]);
  });

  it("delete file removes the file and the card, whatever the answer", async () => {
    fake.answer("delete_models", reject("IO 错误: Failed to delete '/d/models/sub/m.gguf': Permission denied (os error 13)"));
    await show([task("c", { status: "Completed" })]);
    fireEvent.click(within(card("c")).getByTestId("card-delete"));
    await act(async () => fireEvent.click(screen.getByTestId("delete-file")));
    expect(fake.callsOf("delete_models")[0].args).toEqual({ paths: ["/d/models/sub/m.gguf"] });
    expect(useDownloadStore.getState().tasks.size).toBe(0);
    expect(toasts()[0][1]).toMatch(/Permission denied/);
  });

  it("a task removed from the list stays off it when the native list is loaded again", async () => {
    await show([task("c", { status: "Completed" }), task("d")]);
    fireEvent.click(within(card("c")).getByTestId("card-delete"));
    fireEvent.click(screen.getByTestId("delete-remove"));
    expect(fake.calls).toEqual([]);
    fake.answer("get_download_tasks", [task("c", { status: "Completed" }), task("d"), task("n")]);
    await act(async () => loadDownloadTasks());
    expect(cards().map((c) => c.dataset.taskId)).toEqual(["d", "n"]);
  });
});
