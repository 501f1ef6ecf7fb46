import { describe, expect, it } from "vitest";
import { HUB_BASE_URL } from "../lib/hub";
import { chooseSources, isAuthError, listingErrorKind, parseRepoInput, rejectionText, repoIdOf } from "./parseRepoInput";

describe("parseRepoInput", () => {
  it.each([
    ["a/b", "a/b"],
    ["https://huggingface.co/a/b", "a/b"],
    ["https://huggingface.co/a/b/tree/main", "a/b"],
    ["https://huggingface.co/a/b/tree/main/sub", "a/b"],
    ["http://hf-mirror.com/a/b", "a/b"],
    ["HTTPS://huggingface.co/a/b", "a/b"], // a scheme in capitals is still an address
    ["huggingface.co/a/b", "a/b"], // the hub's host pasted without its scheme
    ["https://huggingface.co/a/b?library=gguf#files", "a/b"],
    ["http://127.0.0.1:8080/a/b", "a/b"], // an address's host needs no dot
    ["my.org/model", "my.org/model"], // a dotted owner is an owner, not a host
    ["user.name/model/tree/main", "user.name/model"],
    ["gpt2", "unknown/gpt2"],
    ["a//b", "a/b"],
  ])("%s names %s", (text, id) => {
    expect(repoIdOf(text)).toBe(id);
  });

  it("keeps a single word whole as the name", () => {
    expect(parseRepoInput("https://huggingface.co/gpt2")).toEqual({ author: "unknown", name: "gpt2" });
  });
});

describe("isAuthError", () => {
  it.each([
    ["仓库未找到: Repository 'a/b' not found or access denied (HTTP 401)", true],
    ["仓库未找到: Repository 'a/b' not found or access denied (HTTP 403)", true],
    ["401 Unauthorized", true],
    ["Forbidden", true],
    ["authentication required", true],
    [{ message: "HTTP 403" }, true],
    ["仓库未找到: Repository 'author/x' not found or access denied (HTTP 404)", false],
    ["仓库未找到: Repository 'org/unauthorized-model' not found or access denied (HTTP 404)", false],
    ["网络错误: request to http://127.0.0.1:9/api/models/a/model-401/tree/main failed: could not connect", false],
    ["网络错误: Unexpected HTTP status 4010 for repository 'a/b'", false],
    [{ code: 7 }, false],
    [null, false],
  ])("%j -> %s", (reason, expected) => {
    expect(isAuthError(reason)).toBe(expected);
  });
});

describe("listingErrorKind", () => {
  it.each([
    ["仓库未找到: Repository 'a/b' not found or access denied (HTTP 404)", "notFound"],
    ["仓库未找到: Repository 'a/b' not found or access denied (HTTP 401)", "privateRepo"],
    ["请求被限速: Rate limited while accessing repository 'a/b'", "rateLimit"],
    ["网络错误: Unexpected HTTP status 429 for repository 'a/b'", "rateLimit"],
    ["网络错误: request to http://127.0.0.1:9/x failed: could not connect: Connection refused", "network"],
    ["网络错误: Repository listing timed out: Timeout was reached", "network"],
    ["网络错误: Unexpected HTTP status 500 for repository 'a/b-404'", "other"],
    ["网络错误: Unexpected HTTP status 502 for repository 'x/not found'", "other"],
  ])("%s -> %s", (text, kind) => {
    expect(listingErrorKind(text)).toBe(kind);
  });
});

describe("rejectionText", () => {
  it("takes a text, a message, else the JSON form", () => {
    expect(rejectionText("x")).toBe("x");
    expect(rejectionText(new Error("boom"))).toBe("boom");
    expect(rejectionText({ a: 1 })).toBe('{"a":1}');
    expect(rejectionText(undefined)).toBe("undefined");
  });
});

describe("chooseSources", () => {
  const PRIVATE = "http://127.0.0.1:5000";
  it.each([
    // mirrorUrl, proxy, hub in use, source asked (null: the hub in use), host named
    [HUB_BASE_URL, false, HUB_BASE_URL, null, "huggingface.co"],
    [HUB_BASE_URL, true, HUB_BASE_URL, null, "huggingface.co"],
    ["", false, HUB_BASE_URL, null, "huggingface.co"],
    ["https://hf-mirror.com", false, HUB_BASE_URL, "https://hf-mirror.com", "hf-mirror.com"],
    ["https://hf-mirror.com", true, HUB_BASE_URL, null, "huggingface.co"],
    // A private hub: the public hub's address (with or without "/") and its own name it.
    [HUB_BASE_URL, false, PRIVATE, null, "127.0.0.1:5000"],
    [`${HUB_BASE_URL}/`, false, PRIVATE, null, "127.0.0.1:5000"],
    [`${PRIVATE}/`, false, PRIVATE, null, "127.0.0.1:5000"],
    ["", false, PRIVATE, null, "127.0.0.1:5000"],
    ["https://hf-mirror.com", true, PRIVATE, null, "127.0.0.1:5000"],
    ["http://127.0.0.1:6000", false, PRIVATE, "http://127.0.0.1:6000", "127.0.0.1:6000"],
  ])("%s with proxy %s at %s", (mirror, proxy, hub, primary, host) => {
    const s = chooseSources(mirror, proxy, hub);
    expect([s.primarySource, s.host]).toEqual([primary, host]);
  });
  it("labels the public mirror by its host", () => {
    expect(chooseSources("https://hf-mirror.com", false, HUB_BASE_URL).isPublicMirror).toBe(true);
    expect(chooseSources("http://127.0.0.1:5000", false, HUB_BASE_URL).isPublicMirror).toBe(false);
  });
});
