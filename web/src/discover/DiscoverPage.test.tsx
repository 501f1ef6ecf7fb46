import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fake, reject } from "../test/fakeBridge";

vi.mock("../lib/bridge", () => import("../test/fakeBridge"));

const { DiscoverPage } = await import("./DiscoverPage");
const { useUiStore } = await import("../stores/uiStore");
const { useSettingsStore } = await import("../stores/settingsStore");
const { useConfiguredHub } = await import("../stores/configuredHub");
const { useToastStore } = await import("../stores/toastStore");
const { FileTableModule } = await import("./fileTableModule");
const i18n = (await import("../i18n")).default;

const GIB = 1024 ** 3;
const HUB = "https://huggingface.co";
const PRIVATE = "http://127.0.0.1:5000";

function listing(n: number, name = (i: number) => `m-${String(i).padStart(3, "0")}.gguf`) {
  return Array.from({ length: n }, (_, i) => ({ type: "file", path: name(i), size: 100 + i }));
}

function toastTexts() {
  return useToastStore.getState().toasts.map((t) => t.description);
}

function rowBox(path: string) {
  const row = document.querySelector(`tr[data-row="${CSS.escape(path)}"]`) as HTMLElement;
  return within(row).getByRole("checkbox");
}

async function typeAndSubmit(text: string) {
  fireEvent.change(screen.getByTestId("repo-field"), { target: { value: text } });
  await act(async () => {
    fireEvent.keyDown(screen.getByTestId("repo-field"), { key: "Enter" });
  });
}

// The file table is a module of its own, loaded when a listing is first asked for: its first
// import (the table library compiled) can take longer on a busy machine than a query waits.
beforeAll(async () => {
  await FileTableModule.load();
}, 30_000);

beforeEach(() => {
  fake.reset();
  i18n.changeLanguage("en-US");
  localStorage.clear();
  useUiStore.setState({ currentPage: "discover", discoverRepoId: "", discoverFiles: [], repoSnapshots: {}, pendingRepoId: null, recentRepos: [] });
  useSettingsStore.setState({ downloadDir: "/dl", mirrorUrl: HUB, hfToken: "", proxyEnabled: false });
  useConfiguredHub.setState({ url: HUB });
  useToastStore.setState({ toasts: [] });
  fake.answer("get_download_tasks", []);
});
afterEach(() => vi.restoreAllMocks());

describe("repository input", () => {
  it("fetches the repository of a pasted folder-view address from the hub and remembers it", async () => {
    fake.answer("fetch_repo_files", listing(3));
    render(<DiscoverPage />);
    await typeAndSubmit("https://huggingface.co/owner/model/tree/main");
    expect(fake.callsOf("fetch_repo_files")).toEqual([{ name: "fetch_repo_files", args: { repoId: "owner/model", mirrorUrl: null, token: null } }]);
    await screen.findByTestId("file-table");
    expect(useUiStore.getState().discoverRepoId).toBe("owner/model");
    expect(useUiStore.getState().recentRepos).toEqual(["owner/model"]);
    expect(useUiStore.getState().getRepoSnapshot("owner/model")?.files).toHaveLength(3);
    expect(screen.getByTestId("repo-line").textContent).toContain("owner/model");
    // The page's own answer comes back as the shown repository: it is not fetched again.
    expect(fake.callsOf("fetch_repo_files")).toHaveLength(1);
  });

  // The advice fits the token: without one, set one; with one, that token has no access.
  it.each([
    { status: 401, token: "hf_abc", toastText: "Token lacks permission, verify it", advice: "The token in Settings has no access to this repository" },
    { status: 403, token: "hf_abc", toastText: "Token lacks permission, verify it", advice: "The token in Settings has no access to this repository" },
    { status: 403, token: "", toastText: "Token required for this private repo", advice: "Private repository — please set a Token in Settings" },
  ])("treats a token refusal ($status, token '$token') as such: toast, fitting advice, no second request", async ({ status, token, toastText, advice }) => {
    fake.answer("fetch_repo_files", reject(`仓库未找到: Repository 'author/x' not found or access denied (HTTP ${status})`));
    useSettingsStore.setState({ hfToken: token });
    render(<DiscoverPage />);
    await typeAndSubmit("author/x");
    expect(fake.callsOf("fetch_repo_files")).toHaveLength(1);
    expect(fake.callsOf("fetch_repo_files")[0].args.token).toBe(token === "" ? null : token);
    expect(toastTexts()).toEqual([toastText]);
    const message = screen.getByTestId("repo-message").textContent!;
    expect(message).toContain(advice);
    expect(message.includes("please set a Token")).toBe(token === "");
  });

  // The stored "hub" goes as none, so the native side's hub serves it, and only once: a second
  // ask at the public hub would send the private hub's token there.
  it.each([
    // hub in use, stored source, proxy, source line
    [HUB, HUB, false, "Source: huggingface.co"],
    [HUB, HUB, true, "Proxy enabled — using official huggingface.co"],
    [PRIVATE, HUB, false, "Source: \u2066127.0.0.1:5000\u2069"],
    [PRIVATE, `${HUB}/`, false, "Source: \u2066127.0.0.1:5000\u2069"],
    [PRIVATE, `${PRIVATE}/`, false, "Source: \u2066127.0.0.1:5000\u2069"],
    [PRIVATE, "https://hf-mirror.com", true, "Proxy enabled — using official \u2066127.0.0.1:5000\u2069"],
  ])("at %s with %s stored (proxy %s) asks the hub in use once and names it", async (hub, mirrorUrl, proxyEnabled, line) => {
    useConfiguredHub.setState({ url: hub });
    useSettingsStore.setState({ mirrorUrl, proxyEnabled, hfToken: "hf_private" });
    fake.answer("fetch_repo_files", reject("网络错误: request to x failed: could not connect"));
    render(<DiscoverPage />);
    expect(screen.getByTestId("source-line").textContent).toBe(line);
    await typeAndSubmit("author/x"); // "author" must not read as an authorisation failure
    expect(fake.callsOf("fetch_repo_files").map((c) => c.args)).toEqual([{ repoId: "author/x", mirrorUrl: null, token: "hf_private" }]);
    expect(screen.getByTestId("repo-message").textContent).toContain("Network unreachable");
    expect(toastTexts()).toEqual([]);
  });

  it("labels a custom mirror by its own host", async () => {
    useConfiguredHub.setState({ url: PRIVATE });
    useSettingsStore.setState({ mirrorUrl: "http://127.0.0.1:6000" });
    fake.answer("fetch_repo_files", listing(1));
    render(<DiscoverPage />);
    expect(screen.getByTestId("source-line").textContent).toBe("Mirror127.0.0.1:6000");
    await typeAndSubmit("author/x");
    expect(fake.callsOf("fetch_repo_files").map((c) => c.args.mirrorUrl)).toEqual(["http://127.0.0.1:6000"]);
  });

  it("shows a translated message with the native text, as text, when a chosen mirror fails", async () => {
    const native = "仓库未找到: Repository 'a/<b>x</b>' not found or access denied (HTTP 404)";
    fake.answer("fetch_repo_files", reject(native));
    useSettingsStore.setState({ mirrorUrl: "https://hf-mirror.com" });
    render(<DiscoverPage />);
    expect(screen.getByTestId("source-line").textContent).toContain("hf-mirror.com");
    await typeAndSubmit("a/<b>x</b>");
    expect(fake.callsOf("fetch_repo_files")).toHaveLength(1); // a chosen mirror has no fallback
    expect(screen.getByTestId("repo-message").textContent).toContain("Repository not found");
    // The native text without its class prefix, which the page's language replaces.
    expect(screen.getByTestId("repo-message-detail").textContent).toBe(
      "Repository or file not found: \u2068Repository 'a/<b>x</b>' not found or access denied (HTTP 404)\u2069",
    );
    expect(document.querySelector("[data-testid=repo-message] b")).toBeNull();
  });

  it("shows the repository picked in the library from its snapshot and fetches it afresh", async () => {
    useUiStore.setState({ discoverRepoId: "old/repo", discoverFiles: listing(1) });
    useUiStore.getState().saveRepoSnapshot("Qwen/Qwen2.5-32B-Instruct", listing(4));
    useUiStore.getState().setPendingRepoId("Qwen/Qwen2.5-32B-Instruct");
    fake.answer("fetch_repo_files", listing(5));
    render(<DiscoverPage />);
    await waitFor(() => expect(fake.callsOf("fetch_repo_files")).toHaveLength(1));
    expect(fake.callsOf("fetch_repo_files")[0].args.repoId).toBe("Qwen/Qwen2.5-32B-Instruct");
    expect((screen.getByTestId("repo-field") as HTMLInputElement).value).toBe("Qwen/Qwen2.5-32B-Instruct");
    expect(useUiStore.getState().pendingRepoId).toBeNull();
    await waitFor(() => expect(useUiStore.getState().discoverFiles).toHaveLength(5));
  });
});

describe("file table", () => {
  function show(files: unknown[], repoId = "o/r") {
    useUiStore.setState({ discoverRepoId: repoId, discoverFiles: files as never });
    fake.answer("fetch_repo_files", files);
    return render(<DiscoverPage />);
  }

  it("filters by chips and size, pages by 50 and keeps a ticked path across pages", async () => {
    const files = [
      ...listing(60, (i) => `m-${String(i).padStart(3, "0")}-Q4_K_M.gguf`),
      { type: "file", path: "big-Q8_0.gguf", size: 10, lfs: { size: 2 * GIB, oid: "f".repeat(64) } },
      { type: "file", path: "model.safetensors", size: 5 },
      "not an entry",
    ];
    show(files);
    await screen.findByTestId("file-table");
    const formatRow = screen.getByTestId("format-chips");
    expect(formatRow.textContent).toBe("FormatAll.gguf (61).safetensors (1)");
    expect(screen.getByTestId("quant-chips").textContent).toBe("QuantAllQ4_K_M (60)Q8_0 (1)");
    expect(screen.getByTestId("page-status").textContent).toBe("Page 1 of 2 · 62 files");

    fireEvent.click(rowBox("m-000-Q4_K_M.gguf"));
    fireEvent.click(screen.getByTestId("page-next"));
    fireEvent.click(rowBox("m-055-Q4_K_M.gguf"));
    expect(screen.getByTestId("selection-status").textContent).toBe("2 selected · 255 B");

    // A chip clears the selection and goes back to page 1.
    fireEvent.click(within(screen.getByTestId("quant-chips")).getByText("Q8_0"));
    expect(screen.getByTestId("selection-status").textContent).toBe("0 selected");
    expect(screen.getByTestId("page-status").textContent).toContain("1 file (filtered from 62 files)");
    fireEvent.click(within(screen.getByTestId("quant-chips")).getByText("All"));
    fireEvent.change(screen.getByTestId("size-min"), { target: { value: "1.5" } });
    expect(document.querySelectorAll("tbody tr")).toHaveLength(1);
    fireEvent.change(screen.getByTestId("size-min"), { target: { value: "" } });
    fireEvent.change(screen.getByTestId("size-max"), { target: { value: "0" } });
    expect(screen.getByTestId("no-match")).toBeTruthy();
    fireEvent.click(screen.getByTestId("clear-filters"));
    expect(document.querySelectorAll("tbody tr")).toHaveLength(50);
  }, 30000); // many renders of a full page of rows: slow on a busy machine

  it("a new listing keeps the chip filters it offers chips for and drops the others", async () => {
    const quantised = (n: number) => listing(n, (i) => `m-${i}-Q4_K_M.gguf`);
    const chipOn = (row: string) =>
      within(screen.getByTestId(row))
        .getAllByRole("button")
        .find((b) => b.className.includes("bg-[var(--accent)]"))?.dataset.chip;
    const status = () => screen.getByTestId("page-status").textContent;
    show([...quantised(3), { type: "file", path: "w.safetensors", size: 5 }]);
    await screen.findByTestId("file-table");
    fireEvent.click(within(screen.getByTestId("quant-chips")).getByText("Q4_K_M"));
    fireEvent.click(within(screen.getByTestId("format-chips")).getByText(".gguf"));
    expect(status()).toContain("3 files (filtered from 4 files)");
    // Another repository offering both chips: both stay.
    act(() => useUiStore.getState().setDiscoverState("x/y", [...quantised(2), { type: "file", path: "r.safetensors", size: 5 }]));
    expect(status()).toContain("2 files (filtered from 3 files)");
    expect([chipOn("format-chips"), chipOn("quant-chips")]).toEqual([".gguf", "Q4_K_M"]);
    // One without quantisations: that filter goes (its row is not even drawn), the format stays.
    act(() => useUiStore.getState().setDiscoverState("x/z", [...listing(2), { type: "file", path: "r.safetensors", size: 5 }]));
    expect(screen.queryByTestId("quant-chips")).toBeNull();
    expect(status()).toContain("2 files (filtered from 3 files)");
    expect(chipOn("format-chips")).toBe(".gguf");
    // A fresh listing of the same repository without that format: nothing is filtered any more.
    act(() => useUiStore.getState().setDiscoverState("x/z", [{ type: "file", path: "r.safetensors", size: 5 }]));
    expect(screen.queryByTestId("no-match")).toBeNull();
    expect(screen.queryByTestId("clear-filters")).toBeNull();
    expect(status()).toMatch(/\b1 file$/);
    expect(chipOn("format-chips")).toBe("");
  });

  it("writes counts as one text of the language: filtered counts, page numbers, the button's count", async () => {
    await i18n.changeLanguage("ja-JP");
    try {
      show([...listing(3), { type: "file", path: "w.safetensors", size: 5 }]);
      await screen.findByTestId("file-table");
      fireEvent.click(within(screen.getByTestId("format-chips")).getByText(".safetensors"));
      // No space of the page's own before the full-width bracket.
      expect(screen.getByTestId("page-status").textContent).toMatch(/1 件のファイル（全 4 件から絞り込み）$/);
      fireEvent.click(rowBox("w.safetensors"));
      expect(screen.getByTestId("download-selected").textContent).toBe("選択項目をダウンロード（1）");
      await i18n.changeLanguage("ar-SA");
      expect(screen.getByTestId("download-selected").textContent).toBe("تنزيل المحدد (١)");
      expect(document.querySelector("[data-page]")!.textContent).toBe("١");
    } finally {
      await i18n.changeLanguage("en-US");
    }
  });

  // The separators and a chip's count as each language writes them: next to Eastern Arabic
  // digits no dot (which reads as a zero), the count in the language's digits and brackets.
  it.each([
    ["en-US", "Repository: o/r · 4 files", "1 selected · 100 B", ".gguf (3)"],
    ["de-DE", "Repository: o/r · 4 Dateien", "1 ausgewählt · 100 B", ".gguf (3)"],
    ["fr-FR", "Dépôt\u202f: o/r · 4 fichiers", "1 sélectionné · 100\u00a0o", ".gguf (3)"],
    ["ja-JP", "リポジトリ：o/r · 4 件のファイル", "1 件選択中 · 100 B", ".gguf（3）"],
    ["ar-SA", "المستودع: o/r — ٤ ملفات", "ملف واحد محدَّد — ١٠٠ بايت", ".gguf (٣)"],
    ["fa-IR", "مخزن: o/r — ۴ فایل", "۱ مورد انتخاب شده — ۱۰۰ بایت", ".gguf (۳)"],
  ])("%s: the repository line, the footer and a chip read as numbers", async (code, repoLine, footer, chip) => {
    await i18n.changeLanguage(code);
    try {
      show([...listing(3), { type: "file", path: "w.safetensors", size: 5 }]);
      await screen.findByTestId("file-table");
      fireEvent.click(rowBox("m-000.gguf"));
      const chipText = within(screen.getByTestId("format-chips")).getByText(".gguf").closest("button")!.textContent;
      expect([screen.getByTestId("repo-line").textContent, screen.getByTestId("selection-status").textContent, chipText]).toEqual([repoLine, footer, chip]);
      // The pager's line joins its page and its count the same way.
      const mark = footer.includes(" — ") ? " — " : " · ";
      expect(screen.getByTestId("page-status").textContent).toBe(`${i18n.t("fileTable.pageOf", { page: 1, pages: 1 })}${mark}${repoLine.split(mark)[1]}`);
    } finally {
      await i18n.changeLanguage("en-US");
    }
  });

  it("selects by path: a new listing never moves a tick to another file", async () => {
    show(listing(3));
    await screen.findByTestId("file-table");
    fireEvent.click(rowBox("m-001.gguf"));
    expect(screen.getByTestId("selection-status").textContent).toContain("1 selected");
    // A fresh listing of the same repository keeps the tick on the same path...
    act(() => useUiStore.getState().setDiscoverState("o/r", [...listing(3)].reverse()));
    expect(document.querySelector('tr[data-row="m-001.gguf"]')?.getAttribute("data-selected")).toBe("true");
    // ...and drops it when that path is gone.
    act(() =>
      useUiStore.getState().setDiscoverState(
        "o/r",
        listing(3, (i) => `other-${i}.gguf`),
      ),
    );
    expect(screen.getByTestId("selection-status").textContent).toBe("0 selected");
    fireEvent.click(rowBox("other-1.gguf"));
    act(() =>
      useUiStore.getState().setDiscoverState(
        "x/y",
        listing(3, (i) => `other-${i}.gguf`),
      ),
    );
    expect(screen.getByTestId("selection-status").textContent).toBe("0 selected"); // another repository
    // Sorting by size puts the largest first and keeps a tick with its file.
    fireEvent.click(rowBox("other-0.gguf"));
    fireEvent.click(screen.getByTestId("sort-size"));
    const paths = [...document.querySelectorAll("[data-testid=file-path]")].map((e) => e.textContent);
    expect(paths).toEqual(["other-2.gguf", "other-1.gguf", "other-0.gguf"]);
    expect(document.querySelector('tr[data-row="other-0.gguf"]')?.getAttribute("data-selected")).toBe("true");
  });

  it("starts the ticked files and switches to Downloads", async () => {
    show([
      { type: "file", path: "a.gguf", size: 7, lfs: { size: 700, oid: "ab" } },
      { type: "file", path: "README", size: 3 },
    ]);
    fake.answer("start_download_batch", ["id-1", "id-2"]);
    await screen.findByTestId("file-table");
    fireEvent.click(screen.getByTestId("select-page"));
    await act(async () => fireEvent.click(screen.getByTestId("download-selected")));
    expect(fake.callsOf("start_download_batch")[0].args).toEqual({
      repoId: "o/r",
      files: [
        { filename: "a.gguf", size: 700, sha256: "ab" },
        { filename: "README", size: 3 },
      ],
      saveDir: "/dl",
      mirrorUrl: null,
      token: null,
    });
    expect(useUiStore.getState().currentPage).toBe("downloads");
    expect(fake.callsOf("get_download_tasks")).toHaveLength(1);
  });

  it("refuses to start without a download folder and shows other refusals as a toast", async () => {
    show(listing(1));
    await screen.findByTestId("file-table");
    act(() => useSettingsStore.setState({ downloadDir: "" }));
    fireEvent.click(rowBox("m-000.gguf"));
    await act(async () => fireEvent.click(screen.getByTestId("download-selected")));
    expect(fake.callsOf("start_download_batch")).toHaveLength(0);
    expect(toastTexts()).toEqual(["Please configure the download directory in Settings first"]);

    vi.spyOn(console, "error").mockImplementation(() => {});
    act(() => useSettingsStore.setState({ downloadDir: "/dl" }));
    fake.answer("start_download_batch", reject("校验错误: File name '../x' would place the file outside the save folder"));
    await act(async () => fireEvent.click(screen.getByTestId("download-selected")));
    expect(useToastStore.getState().toasts[0]).toMatchObject({
      title: "Download failed",
      description: "校验错误: File name '../x' would place the file outside the save folder",
      variant: "destructive",
    });
    expect(screen.getByTestId("selection-status").textContent).toContain("1 selected");
    expect(useUiStore.getState().currentPage).toBe("discover");

    // The title says the download failed: the description adds only what the native side said.
    useToastStore.setState({ toasts: [] });
    fake.answer("start_download_batch", reject("下载失败: HTTP 500"));
    await act(async () => fireEvent.click(screen.getByTestId("download-selected")));
    expect(useToastStore.getState().toasts[0]).toMatchObject({ title: "Download failed", description: "\u2068HTTP 500\u2069" });
  });
});

describe("duplicate dialog", () => {
  // Native order by size: small (started), sub/mid.gguf (clashes), big (not reached).
  const files = [
    { type: "file", path: "big.gguf", size: 300 },
    { type: "file", path: "small.gguf", size: 100 },
    { type: "file", path: "sub/mid.gguf", size: 200 },
  ];
  let batches: Array<Array<{ filename: string; rename_to?: string }>>;

  async function clash(answers: unknown[]) {
    batches = [];
    fake.answer("start_download_batch", (args: Record<string, unknown>) => {
      batches.push(args.files as never);
      return answers.shift();
    });
    fake.answer("delete_models", null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    useUiStore.setState({ discoverRepoId: "o/r", discoverFiles: files as never });
    fake.answer("fetch_repo_files", files);
    render(<DiscoverPage />);
    await screen.findByTestId("file-table");
    fireEvent.click(screen.getByTestId("select-page"));
    await act(async () => fireEvent.click(screen.getByTestId("download-selected")));
    const dialog = await screen.findByTestId("duplicate-dialog");
    // The name is isolated, so it keeps its order inside a right-to-left sentence.
    expect(dialog.textContent).toContain('File "\u2066sub/mid.gguf\u2069" already exists.');
    expect(toastTexts()).toEqual([]);
    return dialog;
  }
  const exists = reject("文件已存在: File already exists: sub/mid.gguf");

  it("overwrite removes exactly the clashing target and sends only what had not started", async () => {
    await clash([exists, ["id-mid", "id-big"]]);
    await act(async () => fireEvent.click(screen.getByTestId("duplicate-overwrite")));
    expect(fake.callsOf("delete_models").map((c) => c.args)).toEqual([{ paths: ["/dl/sub/mid.gguf"] }]);
    expect(batches[1].map((f) => f.filename)).toEqual(["sub/mid.gguf", "big.gguf"]);
    expect(useUiStore.getState().currentPage).toBe("downloads");
  });

  it("rename gives the clashing file the next free name", async () => {
    await clash([exists, ["id-mid", "id-big"]]);
    await act(async () => fireEvent.click(screen.getByTestId("duplicate-rename")));
    expect(batches[1]).toEqual([
      { filename: "sub/mid.gguf", size: 200, rename_to: "sub/mid (1).gguf" },
      { filename: "big.gguf", size: 300 },
    ]);
    expect(fake.callsOf("delete_models")).toHaveLength(0);
  });

  it("skip drops the clashing file; skipping the last one says nothing is left", async () => {
    await clash([exists, reject("文件已存在: File already exists: big.gguf")]);
    await act(async () => fireEvent.click(screen.getByTestId("duplicate-skip")));
    expect(batches[1].map((f) => f.filename)).toEqual(["big.gguf"]);
    // The next clash opens the dialog again, for the next file.
    await waitFor(() => expect(screen.getByTestId("duplicate-dialog").textContent).toContain('"\u2066big.gguf\u2069"'));
    await act(async () => fireEvent.click(screen.getByTestId("duplicate-skip")));
    expect(batches).toHaveLength(2);
    expect(toastTexts()).toEqual(["No files remaining to download after skipping"]);
    expect(useUiStore.getState().currentPage).toBe("discover");
  });
});
