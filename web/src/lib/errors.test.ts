import { beforeAll, describe, expect, it } from "vitest";
import i18n, { changeLanguage } from "../i18n";
import { classifyFailure, failureMessage } from "./errors";

beforeAll(async () => {
  changeLanguage("en-US");
  await i18n.loadLanguages(["de-DE", "ar-SA", "ru-RU", "fr-FR", "ja-JP", "fa-IR"]);
});

describe("native failure texts", () => {
  it.each([
    // The server answered with a failure of its own: not the network's.
    ["网络错误: Unexpected HTTP status 500", "server", "Unexpected HTTP status 500"],
    ["网络错误: Unexpected HTTP status 416", "network", "Unexpected HTTP status 416"],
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
    const text = "网络错误: Stream error after 3 retries: connection reset";
    expect(failureMessage(text)).toBe("Network error: \u2068Stream error after 3 retries: connection reset\u2069");
    const han = /\p{Script=Han}/u;
    for (const lng of ["de-DE", "ar-SA", "ru-RU", "fr-FR"]) {
      const t = i18n.getFixedT(lng);
      const shown = failureMessage(text, (k, v) => t(k, v));
      expect(shown, lng).not.toMatch(han);
      expect(shown, lng).toContain("\u2068Stream error after 3 retries: connection reset\u2069");
    }
    const ja = i18n.getFixedT("ja-JP");
    expect(failureMessage("仓库未找到: Download failed: HTTP 403 for https://hub/x", (k, v) => ja(k, v))).toMatch(/^アクセスが拒否されました/);
  });

  const fsi = (s: string) => `\u2068${s}\u2069`;
  // A class named by a word takes its detail after a colon; a class whose text is a sentence
  // (an instruction, an explanation) takes it as a sentence of its own.
  it.each([
    ["网络错误: connection reset", `Network error: ${fsi("connection reset")}`],
    ["下载失败: Server sent more than the expected 10 bytes", `Download failed: ${fsi("Server sent more than the expected 10 bytes")}`],
    ["下载失败: Download queue full, please retry later", "Download queue is full, try again later"],
    [
      "仓库未找到: Download failed: HTTP 403 for https://hub/a/b/resolve/main/x",
      `Access refused: the repository is gated or private. Set a token that has access in Settings, or request access on the repository's page on the hub. ${fsi("https://hub/a/b/resolve/main/x")} answered HTTP 403`,
    ],
    [
      "仓库未找到: Download failed: HTTP 401 for https://hub/x",
      `Not signed in: the hub asks for a token. Set a valid token in Settings. ${fsi("https://hub/x")} answered HTTP 401`,
    ],
    ["请求被限速: Rate limited after 5 retries", `Too many requests, try again later. ${fsi("Rate limited after 5 retries")}`],
    ["校验和不匹配: expected aa, got bb", `Checksum mismatch: the file is not the one the hub lists. ${fsi("expected aa, got bb")}`],
  ])("%s", (text, english) => {
    expect(failureMessage(text)).toBe(english);
  });

  it.each(["de-DE", "ja-JP", "ar-SA", "fa-IR", "fr-FR", "ru-RU"])("%s: a refused file's address follows the instruction as a sentence of its own", (lng) => {
    const t = i18n.getFixedT(lng);
    const tr = (k: string, v?: Record<string, unknown>) => t(k, v);
    for (const [text, kind] of [
      ["仓库未找到: Download failed: HTTP 403 for https://hub/x", "accessDenied"],
      ["网络错误: Download failed: HTTP 401 for https://hub/x", "unauthorized"],
    ]) {
      const shown = failureMessage(text, tr);
      expect(shown.startsWith(t(`failure.${kind}`)), `${lng} ${shown}`).toBe(true);
      const rest = shown.slice(t(`failure.${kind}`).length);
      expect(rest, lng).toContain(fsi("https://hub/x"));
      expect(rest, lng).not.toMatch(/^\s*[:：]/u);
    }
  });
});

describe("native details in the user's words", () => {
  const ID = "2386675f-0000-4000-8000-000000000000";
  const nameOf = (id: string) => (id === ID ? "model-Q4_K_M.gguf" : null);
  const fsi = (s: string) => `\u2068${s}\u2069`;
  // Each detail the native side writes, the key that says it, and how it reads in English.
  const known: [text: string, key: string, english: string][] = [
    ["网络错误: Unexpected HTTP status 500", "failure.httpStatus", "Server error: The server answered HTTP 500"],
    ["网络错误: Unexpected HTTP status 502 for repository 'a/b'", "failure.httpStatus", "Server error: The server answered HTTP 502"],
    ["网络错误: Unexpected HTTP status 416", "failure.httpStatus", "Network error: The server answered HTTP 416"],
    [
      "仓库未找到: Download failed: HTTP 404 for https://hub/a/b/resolve/main/x",
      "failure.httpStatusAt",
      `Repository or file not found: ${fsi("https://hub/a/b/resolve/main/x")} answered HTTP 404`,
    ],
    ["网络错误: Idle timeout after 5 retries", "failure.timedOut", "Network error: The server did not answer in time"],
    [
      "网络错误: Download request failed after 5 retries: request to https://hub/x failed: timed out waiting for the response",
      "failure.timedOut",
      "Network error: The server did not answer in time",
    ],
    ["网络错误: Repository listing timed out: operation timed out", "failure.timedOut", "Network error: The server did not answer in time"],
    [
      "SHA256 mismatch: expected aa11, got bb22",
      "failure.sha256Mismatch",
      `Checksum mismatch: the file is not the one the hub lists. Expected SHA-256 ${fsi("aa11")}, got ${fsi("bb22")}`,
    ],
    ["IO 错误: Write error: No space left on device (os error 28)", "failure.diskFull", "Disk or file error: The disk is full"],
    ["IO 错误: Final write error: Disk quota exceeded (os error 122)", "failure.diskFull", "Disk or file error: The disk is full"],
    ["下载失败: Another download is saving to /d/m.gguf", "failure.targetHeld", `Download failed: Another download is saving to ${fsi("/d/m.gguf")}`],
    [
      "下载失败: The download was finished elsewhere: /d/m.gguf",
      "failure.finishedElsewhere",
      `Download failed: Another copy of the program already finished this download: ${fsi("/d/m.gguf")}`,
    ],
    [
      "验证错误: File name 'a:b.gguf' holds ':', which the file system of '/mnt/usb' does not allow in a name",
      "failure.nameCharacter",
      `Invalid request: The file system of ${fsi("/mnt/usb")} does not allow “${fsi(":")}” in a name: ${fsi("a:b.gguf")}`,
    ],
    ["验证错误: File name 'x' has a part longer than 255 bytes", "failure.nameTooLong", `Invalid request: A part of the name ${fsi("x")} is longer than 255 B`],
    [
      "验证错误: File name 'x' makes a path of 4096 bytes or more",
      "failure.pathTooLong",
      `Invalid request: The path of ${fsi("x")} would be 4,096 B or longer`,
    ],
    // The shell's refusal of a chosen download folder.
    ["The folder cannot be written: /mnt/ro", "failure.folderNotWritable", `The folder ${fsi("/mnt/ro")} cannot be written to`],
    ["IO 错误: Target file 'b.gguf' already exists", "failure.nameTaken", `Disk or file error: A file named ${fsi("b.gguf")} already exists`],
    ["IO 错误: Failed to open directory: No handler could open /d", "failure.noHandler", `Disk or file error: No program is set up to open ${fsi("/d")}`],
    [
      `下载失败: Task '${ID}' is already in the download list`,
      "failure.alreadyListed",
      `Download failed: ${fsi("model-Q4_K_M.gguf")} is already in the download list`,
    ],
    // The page's own checks before a rename or a move, in the native command's words.
    ["Invalid file name 'a/b': a new name cannot hold '/' or be '.' or '..'", "failure.nameInvalid", `A name cannot hold “/” or be “.” or “..”: ${fsi("a/b")}`],
    ["Failed to move file: '/d/b.gguf' already exists", "failure.nameTaken", `A file named ${fsi("/d/b.gguf")} already exists`],
  ];

  it.each(known)("%s", (text, _key, english) => {
    expect(failureMessage(text, undefined, nameOf)).toBe(english);
  });

  it("shows a detail it does not know as it came, isolated", () => {
    expect(failureMessage(`下载失败: Task 'gone' is already in the download list`, undefined, nameOf)).toBe(
      `Download failed: ${fsi("Task 'gone' is already in the download list")}`,
    );
    expect(failureMessage("网络错误: Unexpected HTTP status 500 and more")).toBe(`Server error: ${fsi("Unexpected HTTP status 500 and more")}`);
    // A name that looks like markup is text.
    expect(failureMessage("IO 错误: Target file '<img src=x>' already exists")).toBe(`Disk or file error: A file named ${fsi("<img src=x>")} already exists`);
  });

  it.each([
    [
      "de-DE",
      "Serverfehler: Der Server antwortete mit HTTP 500",
      "Datenträger- oder Dateifehler: Der Datenträger ist voll",
      `Download fehlgeschlagen: ${fsi("m.gguf")} ist bereits in der Download-Liste`,
      `${fsi("m.gguf")} importiert`,
    ],
    [
      "fr-FR",
      "Erreur du serveur\u202f: Le serveur a renvoyé le code HTTP 500",
      "Erreur de disque ou de fichier\u202f: Le disque est plein",
      `Échec du téléchargement\u202f: ${fsi("m.gguf")} est déjà dans la liste des téléchargements`,
      `${fsi("m.gguf")} importé`,
    ],
    [
      "ja-JP",
      "サーバーエラー：サーバーが HTTP 500 を返しました",
      "ディスクまたはファイルのエラー：ディスクがいっぱいです",
      `ダウンロードに失敗しました：${fsi("m.gguf")} は既にダウンロード一覧にあります`,
      `${fsi("m.gguf")} をインポートしました`,
    ],
    [
      "ar-SA",
      "خطأ في الخادم: أجاب الخادم برمز HTTP ٥٠٠",
      "خطأ في القرص أو الملف: القرص ممتلئ",
      `فشل التنزيل: ${fsi("m.gguf")} موجود بالفعل في قائمة التنزيلات`,
      `تم استيراد ${fsi("m.gguf")}`,
    ],
    [
      "fa-IR",
      "خطای سرور: سرور با HTTP ۵۰۰ پاسخ داد",
      "خطای دیسک یا فایل: دیسک پر است",
      `بارگیری ناموفق بود: ${fsi("m.gguf")} از قبل در فهرست بارگیری‌ها است`,
      `${fsi("m.gguf")} وارد شد`,
    ],
  ])(
    "%s: a server's 500, a full disk, a task already listed and an import in the language's words and digits; no English detail left",
    (lng, server, disk, listed, imported) => {
      const t = i18n.getFixedT(lng);
      const tr = (k: string, v?: Record<string, unknown>) => t(k, v);
      expect(failureMessage("网络错误: Unexpected HTTP status 500", tr)).toBe(server);
      expect(failureMessage("IO 错误: Write error: No space left on device (os error 28)", tr)).toBe(disk);
      expect(failureMessage(`下载失败: Task '${ID}' is already in the download list`, tr, () => "m.gguf")).toBe(listed);
      expect(t("menu.imported", { filename: fsi("m.gguf") })).toBe(imported);
      const english =
        /answered|timed out|timeout|mismatch: expected|No space|Another download|File name|Target file|No handler|already in the download list|cannot hold|Failed to move|cannot be written/i;
      for (const [text, key] of known) {
        const shown = failureMessage(text, tr, nameOf);
        expect(shown, `${lng} ${text}`).not.toMatch(english);
        // The detail is the table's own text, the class's text (where it has one) before it.
        const failure = classifyFailure(text);
        if (failure) expect(shown.startsWith(t(`failure.${failure.kind}`)), `${lng} ${text}`).toBe(true);
        expect(t(key), `${lng} ${key}`).not.toBe(i18n.getFixedT("en-US")(key));
      }
    },
  );
});
