import { beforeAll, describe, expect, it } from "vitest";
import i18n, { changeLanguage } from "../i18n";
import { classifyFailure, failureMessage } from "./errors";

beforeAll(async () => {
  changeLanguage("en-US");
  await i18n.loadLanguages(["de-DE", "ar-SA", "ru-RU", "fr-FR", "ja-JP"]);
});

describe("native failure texts", () => {
  it.each([
    ["网络错误: Unexpected HTTP status 500", "network", "Unexpected HTTP status 500"],
    ["IO 错误: Permission denied (os error 13)", "io", "Permission denied (os error 13)"],
    ["IO错误: the side file cannot be read", "io", "the side file cannot be read"],
    ["验证错误: Invalid repo id", "validation", "Invalid repo id"],
    ["仓库未找到: Download failed: HTTP 404 for https://hub/a/b/resolve/main/x", "notFound", "HTTP 404 for https://hub/a/b/resolve/main/x"],
    // A gated repository: the hub refuses the file with 403, the listing likewise.
    ["仓库未找到: Download failed: HTTP 403 for https://hub/a/b/resolve/main/x", "accessDenied", "HTTP 403 for https://hub/a/b/resolve/main/x"],
    ["仓库未找到: Repository 'a/b' not found or access denied (HTTP 403)", "accessDenied", "Repository 'a/b' not found or access denied (HTTP 403)"],
    ["仓库未找到: Download failed: HTTP 401 for https://hub/x", "unauthorized", "HTTP 401 for https://hub/x"],
    // A name or an address holding "HTTP 403" is no evidence.
    ["仓库未找到: Download failed: HTTP 404 for https://hub/HTTP 403/x", "notFound", "HTTP 404 for https://hub/HTTP 403/x"],
    ["仓库未找到: Repository 'HTTP 403' not found or access denied (HTTP 404)", "notFound", "Repository 'HTTP 403' not found or access denied (HTTP 404)"],
    ["请求被限速: Rate limited after 5 retries", "rateLimited", "Rate limited after 5 retries"],
    ["下载失败: Server sent more than the expected 10 bytes", "downloadFailed", "Server sent more than the expected 10 bytes"],
    ["下载失败: Download queue full, please retry later", "queueFull", ""],
    ["任务未找到: Task 'd' not found", "taskNotFound", "Task 'd' not found"],
    ["校验和不匹配: expected aa, got bb", "checksumMismatch", "expected aa, got bb"],
    ["Checksum mismatch", "checksumMismatch", ""],
    ["文件已存在: File already exists: sub/m.gguf", "fileExists", "sub/m.gguf"],
  ])("%s", (text, kind, detail) => {
    expect(classifyFailure(text)).toEqual({ kind, detail });
  });

  it.each(["Network error: Couldn't connect to server", "plain text failure", "下载失败", "网络错误 without a colon"])("leaves %j alone", (text) => {
    expect(classifyFailure(text)).toBeNull();
    expect(failureMessage(text)).toBe(text);
  });

  it("reads in the user's language with no Chinese prefix, the detail isolated after it", () => {
    const text = "网络错误: Unexpected HTTP status 500";
    expect(failureMessage(text)).toBe("Network error: \u2068Unexpected HTTP status 500\u2069");
    const han = /\p{Script=Han}/u;
    for (const lng of ["de-DE", "ar-SA", "ru-RU", "fr-FR"]) {
      const t = i18n.getFixedT(lng);
      const shown = failureMessage(text, (k, v) => t(k, v));
      expect(shown, lng).not.toMatch(han);
      expect(shown, lng).toContain("Unexpected HTTP status 500");
    }
    const ja = i18n.getFixedT("ja-JP");
    expect(failureMessage("仓库未找到: Download failed: HTTP 403 for https://hub/x", (k, v) => ja(k, v))).toMatch(/^アクセスが拒否されました/);
  });
});
