// After the page build: fails when the style sheet holds what Chromium 102 (Qt WebEngine 6.4)
// drops: oklch()/oklab()/lab()/lch() colours and color-mix() (the build takes out the blocks that
// guard them, which that engine never applies), :has(), @container and the container properties,
// nested style rules, or the individual transform properties (translate, scale, rotate: Chromium
// 104). A class relying on any of them would silently paint nothing there.
// Layer statements ("@layer a, b;") are refused too: with them a reload of the page hangs there.
//   node check-css.mjs <dist dir>
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export function problems(source) {
  const css = source.replace(/\/\*[\s\S]*?\*\//g, "");
  const found = [];
  // Walk the blocks: each "{" opens an at-rule block or a style rule block.
  const stack = [];
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '"' || c === "'") {
      const end = css.indexOf(c, i + 1);
      i = end < 0 ? css.length : end;
      continue;
    }
    if (c === "{") {
      const prelude = css.slice(start, i).trim();
      const parent = stack.at(-1);
      const kind = prelude.startsWith("@") ? prelude.split(/[\s(]/)[0] : parent?.kind === "@keyframes" ? "frame" : "rule";
      if (parent && (parent.kind === "rule" || parent.kind === "frame")) found.push(`nested rule "${prelude.slice(0, 60)}"`);
      if (kind === "@container") found.push(`@container "${prelude.slice(0, 60)}"`);
      if (kind === "rule" && prelude.includes(":has(")) found.push(`:has() in "${prelude.slice(0, 60)}"`);
      stack.push({ kind, prelude });
      start = i + 1;
    } else if (c === "}") {
      const block = stack.pop();
      if (block && (block.kind === "rule" || block.kind === "frame")) {
        const body = css.slice(start, i);
        for (const fn of ["oklch(", "oklab(", "color-mix(", " lab(", ":lab(", " lch(", ":lch("])
          if (body.includes(fn)) found.push(`${fn.trim()} in "${block.prelude.slice(0, 60)}"`);
        for (const m of body.matchAll(/(?:^|;)\s*(translate|scale|rotate|container|container-type|container-name)\s*:/g))
          found.push(`property ${m[1]} in "${block.prelude.slice(0, 60)}"`);
      }
      start = i + 1;
    } else if (c === ";" && (stack.length === 0 || stack.at(-1).kind === "@layer")) {
      const statement = css.slice(start, i).trim();
      if (statement.startsWith("@layer")) found.push(`layer statement "${statement.slice(0, 60)}"`);
      start = i + 1;
    }
  }
  return found;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  // The sheet is inline in the entry page (a style element), or a file of its own.
  const root = process.argv[2] ?? "dist";
  const dir = join(root, "assets");
  const sheets = readdirSync(dir)
    .filter((f) => f.endsWith(".css"))
    .map((f) => ({ name: f, css: readFileSync(join(dir, f), "utf8") }));
  for (const [i, m] of [...readFileSync(join(root, "index.html"), "utf8").matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/g)].entries())
    sheets.push({ name: `index.html, style ${i + 1}`, css: m[1] });
  let bad = 0;
  for (const { name, css } of sheets) {
    const list = problems(css);
    for (const p of list) console.error(`${name}: ${p}`);
    bad += list.length;
  }
  // The page's own sheet sets the theme's font list; the entry page's early style does not.
  const missing = !sheets.some(({ css }) => css.includes("--font-sans"));
  if (missing) console.error("no page style sheet in " + root);
  process.exit(bad || missing ? 1 : 0);
}
