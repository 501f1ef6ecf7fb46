// The texts of rejections and failures in the language of the page.
import i18n from "../i18n";
import { isolate, shownText } from "./bidi";

/** The text a rejection carries: the text itself, else its text `message`, else null. */
export function rejectionMessage(e: unknown): string | null {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === "string") return m;
  }
  return null;
}

/** The text of a rejection: the text itself, else its `message`, else the given fallback. */
export function errorText(e: unknown, fallback = ""): string {
  return rejectionMessage(e) ?? fallback;
}

/** An object rejection's JSON form, for rejections that carry no text; null when it has none. */
export function rejectionJson(e: unknown): string | null {
  if (!e || typeof e !== "object") return null;
  try {
    return JSON.stringify(e) ?? null;
  } catch {
    return null;
  }
}

// The native side writes each failure as "<class prefix>: <detail>", the prefix in Chinese
// whatever the page's language (logs and callers rely on it). The page recognises the class and
// shows its own text for it in the user's language, with the detail after it.
type FailureClass =
  | "network"
  | "server"
  | "io"
  | "validation"
  | "notFound"
  | "accessDenied"
  | "unauthorized"
  | "rateLimited"
  | "downloadFailed"
  | "taskNotFound"
  | "checksumMismatch"
  | "fileExists"
  | "queueFull";

export interface NativeFailure {
  kind: FailureClass;
  /** What the native side said after its prefix; "" when the class says it all. */
  detail: string;
}

const PREFIXES: ReadonlyArray<readonly [string, FailureClass]> = [
  ["网络错误", "network"],
  ["IO 错误", "io"],
  ["IO错误", "io"],
  ["验证错误", "validation"],
  ["仓库未找到", "notFound"],
  ["请求被限速", "rateLimited"],
  ["下载失败", "downloadFailed"],
  ["任务未找到", "taskNotFound"],
  ["校验和不匹配", "checksumMismatch"],
  ["文件已存在", "fileExists"],
];

// The status of a refusal, read where the native side writes it ("HTTP 403 for <address>",
// "(HTTP 403)"); quoted names and addresses are taken out first, so a repository or file
// called "x-403" is no evidence.
function refusedStatus(detail: string): number | null {
  const bare = detail
    .replace(/'[^']*'/g, "''")
    .replace(/"[^"]*"/g, '""')
    .replace(/[a-z][a-z0-9+.-]*:\/\/\S*/gi, "");
  const m = /\bHTTP (\d{3})\b/.exec(bare);
  return m ? Number(m[1]) : null;
}

/** The class of a native failure text and its detail; null for a text of no known class. */
export function classifyFailure(text: string): NativeFailure | null {
  let kind: FailureClass | null = null;
  let detail = text;
  for (const [prefix, k] of PREFIXES) {
    if (text.startsWith(prefix) && /^[:：]/.test(text.slice(prefix.length))) {
      kind = k;
      detail = text.slice(prefix.length + 1).trim();
      break;
    }
  }
  if (kind === null) {
    // The digest check fails a task with bare texts of its own.
    if (/^Checksum mismatch$/i.test(text.trim())) return { kind: "checksumMismatch", detail: "" };
    if (/^SHA256 mismatch\b/i.test(text)) return { kind: "checksumMismatch", detail: text };
    return null;
  }
  if (kind === "notFound" || kind === "network" || kind === "downloadFailed") {
    const status = refusedStatus(detail);
    if (status === 403) kind = "accessDenied";
    else if (status === 401) kind = "unauthorized";
  }
  // The class's text says it all for a full queue; a detail that opens by restating its class
  // ("File already exists: <name>", "Download failed: HTTP 403 for <address>") keeps the rest.
  if (kind === "downloadFailed" && /\bqueue (?:is )?full\b/i.test(detail)) return { kind: "queueFull", detail: "" };
  detail = detail.replace(/^(?:File already exists|Download failed): /, "");
  // The server answered, with a failure of its own: the network did its part.
  if (kind === "network" && /^Unexpected HTTP status 5\d\d\b/.test(detail)) kind = "server";
  return { kind, detail };
}

type Translate = (key: string, values?: Record<string, unknown>) => string;
const pageT: Translate = (key, values) => i18n.t(key, values);
/** The name of a listed task by its id, where the page knows it. */
export type TaskName = (taskId: string) => string | null;

// The details the native side writes, each with the table text that says it in the user's
// language and the values it takes from the detail. Names and paths are isolated in their own
// direction; statuses and sizes are written in the language's digits.
type DetailRule = readonly [pattern: RegExp, key: string, values: (m: RegExpExecArray, t: Translate, nameOf: TaskName) => Record<string, unknown> | null];
const DETAILS: readonly DetailRule[] = [
  [/^Unexpected HTTP status (\d{3})(?: for repository '.*')?$/s, "failure.httpStatus", (m) => ({ status: Number(m[1]) })],
  [/^HTTP (\d{3}) for (\S+)$/, "failure.httpStatusAt", (m) => ({ status: Number(m[1]), address: isolate(m[2]) })],
  [/^SHA256 mismatch: expected ([0-9a-f]+), got ([0-9a-f]+)$/i, "failure.sha256Mismatch", (m) => ({ expected: isolate(m[1]), actual: isolate(m[2]) })],
  [/^Another download is saving to (.+)$/s, "failure.targetHeld", (m) => ({ path: isolate(m[1]) })],
  [/^The download was finished elsewhere: (.+)$/s, "failure.finishedElsewhere", (m) => ({ path: isolate(m[1]) })],
  [
    /^File name '(.*)' holds '(.*)', which the file system of '(.*)' does not allow in a name$/s,
    "failure.nameCharacter",
    (m) => ({ name: isolate(m[1]), character: isolate(m[2]), folder: isolate(m[3]) }),
  ],
  [
    /^File name '(.*)' has a part longer than (\d+) bytes$/s,
    "failure.nameTooLong",
    (m, t) => ({ name: isolate(m[1]), size: t("format.bytes", { value: Number(m[2]) }) }),
  ],
  [
    /^File name '(.*)' makes a path of (\d+) bytes or more$/s,
    "failure.pathTooLong",
    (m, t) => ({ name: isolate(m[1]), size: t("format.bytes", { value: Number(m[2]) }) }),
  ],
  [/^The folder cannot be written: (.+)$/s, "failure.folderNotWritable", (m) => ({ path: isolate(m[1]) })],
  [/^Target file '(.*)' already exists$/s, "failure.nameTaken", (m) => ({ name: isolate(m[1]) })],
  [/^Failed to move file: '(.*)' already exists$/s, "failure.nameTaken", (m) => ({ name: isolate(m[1]) })],
  [/^Invalid file name '(.*)': a new name cannot hold '\/' or be '\.' or '\.\.'$/s, "failure.nameInvalid", (m) => ({ name: isolate(m[1]) })],
  [/^(?:Failed to open (?:file|directory): )?No handler could open (.+)$/s, "failure.noHandler", (m) => ({ target: isolate(m[1]) })],
  [
    /^Task '([^']+)' is already in the download list$/,
    "failure.alreadyListed",
    (m, _t, nameOf) => {
      const name = nameOf(m[1]);
      return name ? { filename: isolate(name) } : null;
    },
  ],
];

// A full disk reads the same whatever was being written (the partial file, a side file).
const DISK_FULL = /\(os error (?:28|122)\)$/;
// A wait that ran out: for the answer, for data, for the listing.
const TIMED_OUT =
  /^(?:Idle timeout after \d+ retries|(?:Download request failed after \d+ retries: )?request to \S+ failed: timed out\b.*|Repository listing timed out: .*)$/s;

const noNames: TaskName = () => null;

/** A native detail in the user's language; null when it is not one the page knows. */
function knownDetail(detail: string, t: Translate, nameOf: TaskName): string | null {
  for (const [pattern, key, values] of DETAILS) {
    const m = pattern.exec(detail);
    if (!m) continue;
    const v = values(m, t, nameOf);
    if (v) return t(key, v);
  }
  if (DISK_FULL.test(detail)) return t("failure.diskFull");
  if (TIMED_OUT.test(detail)) return t("failure.timedOut");
  return null;
}

/** A native detail in the user's language where it is one the page knows; else as it came, isolated. */
export function failureDetail(detail: string, t: Translate = pageT, nameOf: TaskName = noNames): string {
  return knownDetail(detail, t, nameOf) ?? isolate(detail);
}

// Classes whose text is a whole sentence (an explanation, an instruction) rather than a name: a
// detail joined to it by a colon would read as the object of that sentence ("request access on
// the hub: <file address>"), so it follows as a sentence of its own.
const SENTENCE_CLASSES: ReadonlySet<FailureClass> = new Set(["accessDenied", "unauthorized", "checksumMismatch", "rateLimited"]);

/**
 * A native failure text in the user's language: the class's text, then the native detail (in
 * the user's words where the page knows it); a text of no known class as it is. Direction
 * controls in it are shown as a visible mark.
 */
export function failureMessage(text: string, t: Translate = pageT, nameOf: TaskName = noNames): string {
  const failure = classifyFailure(text);
  // A text of no class may still be a detail of a known form (the page's own checks use them).
  if (failure === null) return knownDetail(text, t, nameOf) ?? shownText(text);
  const label = t(`failure.${failure.kind}`);
  if (failure.detail === "") return label;
  const join = SENTENCE_CLASSES.has(failure.kind) ? "failure.withCause" : "failure.withDetail";
  return t(join, { label, detail: failureDetail(failure.detail, t, nameOf) });
}

/** A rejection shown to the user: a native failure in the user's language, else its own text. */
export function rejectionFailure(e: unknown, fallback = "", t: Translate = pageT, nameOf: TaskName = noNames): string {
  const text = rejectionMessage(e);
  return text === null ? fallback : failureMessage(text, t, nameOf);
}

/**
 * The user's text when a rejection says that another copy of the program finished the task's
 * file: the native side has then taken the task off its list, with no event for it. Else null.
 */
export function finishedElsewhere(e: unknown, t: Translate = pageT): string | null {
  const text = rejectionMessage(e);
  const failure = text === null ? null : classifyFailure(text);
  if (failure?.kind !== "downloadFailed" || !failure.detail.startsWith("The download was finished elsewhere: ")) return null;
  return failureDetail(failure.detail, t);
}
