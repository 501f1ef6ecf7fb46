// @vitest-environment node
// The entry page's inline start-up script, taken from index.html itself and run against a
// stand-in document for each language.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { withStartTables } from "./i18n/startTables";

const html = readFileSync(new URL("../index.html", import.meta.url), "utf8");
const script = withStartTables(html, new Map()).match(/<script>([\s\S]*?)<\/script>/)![1];

function runWith(language: string) {
  const attrs: Record<string, string> = {};
  const document = { documentElement: { setAttribute: (k: string, v: string) => (attrs[k] = v) } };
  new Function("navigator", "document", script)({ language }, document);
  return attrs;
}

describe("the start-up script", () => {
  it.each([
    ["ar-SA", "rtl", "ar-SA", "ar-SA"],
    ["ckb-IQ", "rtl", "ckb-IQ", "ckb"],
    ["he", "rtl", "he", "he-IL"],
    ["fa-IR", "rtl", "fa-IR", "fa-IR"],
    ["arn-CL", "rtl", "arn-CL", "en-US"], // a plain prefix test
    ["AR", "ltr", "AR", "ar-SA"], // letter case counts
    ["en-US", "ltr", "en-US", "en-US"],
    ["de", "ltr", "de", "de-DE"],
    ["", "ltr", "en", "en-US"],
  ])("%s gives dir %s and lang %s, and hands on the start language %s", (language, dir, lang, start) => {
    expect(runWith(language)).toEqual({ dir, lang, "data-start-language": start });
  });

  it("comes first in head, before the hiding style and everything else", () => {
    const head = html.slice(html.indexOf("<head>") + 6).trimStart();
    expect(head.startsWith("<script>")).toBe(true);
    expect(html).toMatch(/<style nonce="__BRISEL_STYLE_NONCE__">html:not\(\[dir\]\)\{visibility:hidden!important\}<\/style>/);
  });
});
