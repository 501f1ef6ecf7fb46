import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import { fake, reject } from "../test/fakeBridge";
import i18n from "../i18n";
import { useSettingsStore } from "../stores/settingsStore";
import { useToastStore } from "../stores/toastStore";
import { placeMenu } from "../components/ContextMenu";
import { FileDetailsDialog } from "../components/FileDetailsDialog";
import { LocalPage } from "./LocalPage";
import type { LocalModel } from "./logic";

const model = (name: string, size: number): LocalModel => ({
  name,
  path: `/d/${name}`,
  size,
  modified_at: "2024-05-01 00:00:00",
  extension: ".gguf",
});
const listing = [model("a-q4_k_m.gguf", 3), model("b-q8_0.gguf", 2), model("c.gguf", 1)];
const rows = () => screen.queryAllByTestId("local-row");
const row = (name: string) => rows().find((r) => r.dataset.path === `/d/${name}`)!;
const toasts = () => useToastStore.getState().toasts.map((t) => t.description);

beforeAll(() => Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 400 }));
afterAll(() => {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

beforeEach(() => {
  fake.reset();
  useToastStore.setState({ toasts: [] });
  useSettingsStore.setState({ downloadDir: "/d" });
  void i18n.changeLanguage("en-US");
});

async function showPage() {
  fake.answer("scan_local_models", listing);
  render(<LocalPage />);
  await act(async () => {});
}

const tick = (name: string) => fireEvent.click(within(row(name)).getByTestId("local-row-check"));
const search = (text: string) => fireEvent.change(screen.getByTestId("local-search"), { target: { value: text } });

describe("Local page", { timeout: 20000 }, () => {
  it("deletes only the ticked rows the user can see", async () => {
    await showPage();
    expect(fake.callsOf("scan_local_models")[0].args).toEqual({ baseDir: "/d" });
    tick("a-q4_k_m.gguf");
    tick("b-q8_0.gguf");
    expect(screen.getByTestId("local-selection").textContent).toMatch(/^2 selected/);
    search("Q4");
    expect(rows()).toHaveLength(1);
    expect(screen.getByTestId("local-selection").textContent).toMatch(/^1 selected/);
    await act(async () => fireEvent.click(screen.getByTestId("local-delete-selected")));
    expect(fake.callsOf("delete_models").map((c) => c.args)).toEqual([{ paths: ["/d/a-q4_k_m.gguf"] }]);
    expect(fake.callsOf("scan_local_models")).toHaveLength(2);
  });

  it("a right click on one of two ticked rows offers only the batch delete", async () => {
    await showPage();
    tick("a-q4_k_m.gguf");
    tick("c.gguf");
    fireEvent.contextMenu(row("c.gguf"), { clientX: 5, clientY: 5 });
    expect(
      within(screen.getByTestId("context-menu"))
        .getAllByRole("menuitem")
        .map((b) => b.textContent),
    ).toEqual(["Delete 2 files"]);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.contextMenu(row("b-q8_0.gguf"), { clientX: 5, clientY: 5 });
    expect(within(screen.getByTestId("context-menu")).getAllByRole("menuitem")).toHaveLength(9);
  });

  it("rename: a refused name stays in the open dialog with the reason under the field", async () => {
    await showPage();
    fireEvent.click(within(row("c.gguf")).getByTestId("local-row-rename"));
    const field = screen.getByTestId("rename-input") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "../c.gguf" } });
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(fake.callsOf("rename_model")).toHaveLength(0);
    expect(screen.getByTestId("rename-error").textContent).toBe("A name cannot hold “/” or be “.” or “..”: \u2068../c.gguf\u2069");
    expect(field.value).toBe("../c.gguf");

    // Typing clears the reason; a name the folder already holds is refused by the native side.
    fake.answer("rename_model", reject("IO 错误: Target file 'b-q8_0.gguf' already exists"));
    fireEvent.change(field, { target: { value: "b-q8_0.gguf" } });
    expect(screen.queryByTestId("rename-error")).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId("rename-confirm")));
    expect(fake.callsOf("rename_model")[0].args).toEqual({ oldPath: "/d/c.gguf", newName: "b-q8_0.gguf" });
    expect(screen.getByTestId("rename-dialog")).toBeTruthy();
    expect((screen.getByTestId("rename-input") as HTMLInputElement).value).toBe("b-q8_0.gguf");
    expect(screen.getByTestId("rename-error").textContent).toBe("Disk or file error: A file named \u2068b-q8_0.gguf\u2069 already exists");
    expect(toasts()).toEqual([]);

    // A name that is free goes through and closes the dialog.
    fake.answer("rename_model", null);
    fireEvent.change(field, { target: { value: "d.gguf" } });
    await act(async () => fireEvent.click(screen.getByTestId("rename-confirm")));
    expect(screen.queryByTestId("rename-dialog")).toBeNull();
  });

  it("Open Directory without a program for folders says so in a toast", async () => {
    await showPage();
    fake.answer("open_file", reject("IO 错误: Failed to open file: No handler could open /d"));
    await act(async () => fireEvent.click(screen.getByTestId("local-open-directory")));
    expect(fake.callsOf("open_file")[0].args).toEqual({ path: "/d" });
    expect(useToastStore.getState().toasts.map((t) => [t.title, t.description, t.variant])).toEqual([
      ["Failed to open folder", "Disk or file error: No program is set up to open \u2068/d\u2069", "destructive"],
    ]);
  });

  it("move onto a listed file is refused before sending", async () => {
    await showPage();
    fireEvent.contextMenu(row("c.gguf"), { clientX: 5, clientY: 5 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Move File To..." }));
    fireEvent.change(screen.getByTestId("move-input"), { target: { value: "/d/b-q8_0.gguf" } });
    await act(async () => fireEvent.click(screen.getByTestId("move-confirm")));
    expect(fake.callsOf("move_file")).toHaveLength(0);
    expect(toasts()).toEqual(["A file named \u2068/d/b-q8_0.gguf\u2069 already exists"]);
  });

  it("a failed scan empties the list and says why", async () => {
    fake.answer("scan_local_models", reject("IO 错误: Scan task failed: boom"));
    render(<LocalPage />);
    await act(async () => {});
    expect(screen.getByTestId("local-empty")).toBeTruthy();
    expect(toasts()).toEqual(["Disk or file error: \u2068Scan task failed: boom\u2069"]);
  });
});

describe("file details", { timeout: 20000 }, () => {
  it("drops a late answer for an earlier file and shows failures with their text", async () => {
    const answers = new Map<string, (v: unknown) => void>();
    fake.answer("get_file_details", (args: Record<string, unknown>) => new Promise((ok) => answers.set(String(args.path), ok)));
    const details = (path: string) => ({ name: path.slice(3), path, size: 1024, modified_at: "2024-05-01 00:00:00", sha256: `sha-of-${path}` });
    const r = render(<FileDetailsDialog filePath="/d/a.gguf" open onOpenChange={() => {}} />);
    r.rerender(<FileDetailsDialog filePath="/d/b.GGUF" open onOpenChange={() => {}} />);
    await act(async () => answers.get("/d/b.GGUF")!(details("/d/b.GGUF")));
    await act(async () => answers.get("/d/a.gguf")!(details("/d/a.gguf")));
    const text = screen.getByTestId("file-details").textContent!;
    expect(text).toContain("sha-of-/d/b.GGUF");
    expect(text).not.toContain("sha-of-/d/a.gguf");
    expect(text).toContain(".GGUF");

    fake.answer("get_file_details", reject("IO 错误: Failed to read file metadata: No such file or directory (os error 2)"));
    r.rerender(<FileDetailsDialog filePath="/d/gone.gguf" open onOpenChange={() => {}} />);
    await act(async () => {});
    expect(screen.getByTestId("file-details-error").textContent).toBe(
      "Failed to load details: Disk or file error: \u2068Failed to read file metadata: No such file or directory (os error 2)\u2069",
    );
    expect(screen.getByTestId("file-details").textContent).not.toContain("sha-of-");
  });

  it("says a name without an extension has no type in the page's language; the size takes its own direction", async () => {
    fake.answer("get_file_details", { name: "README", path: "/d/README", size: 1536, modified_at: "2024-05-01 00:00:00", sha256: "" });
    await i18n.changeLanguage("de-DE");
    try {
      render(<FileDetailsDialog filePath="/d/README" open onOpenChange={() => {}} />);
      await act(async () => {});
      const text = screen.getByTestId("file-details").textContent!;
      expect(text).not.toContain("N/A");
      expect(text.split(i18n.t("fileDetail.notAvailable")).length).toBe(3); // the type and the digest
      const size = [...screen.getByTestId("file-details").querySelectorAll("bdi")].find((b) => b.textContent === "1,5 KB")!;
      expect(size.getAttribute("dir")).toBe("auto");
    } finally {
      await i18n.changeLanguage("en-US");
    }
  });
});

it("the context menu stays 8 px inside the window", () => {
  expect(placeMenu({ x: 990, y: 690 }, { width: 180, height: 100 }, { width: 1000, height: 700 })).toEqual({ x: 812, y: 592 });
  expect(placeMenu({ x: 10, y: 20 }, { width: 180, height: 100 }, { width: 1000, height: 700 })).toEqual({ x: 10, y: 20 });
});
