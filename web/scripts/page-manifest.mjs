// After the page build: lists the built files for Qt's resource compiler and computes the
// script hashes of the content security policy (the page module and the entry page's inline
// start-up script), so the shell can allow exactly those scripts.
//   node page-manifest.mjs <dist dir> <out .qrc> <out hashes .json>
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";

const [distArg, qrcOut, hashesOut] = process.argv.slice(2);
if (!distArg || !qrcOut || !hashesOut) {
  console.error("usage: page-manifest.mjs <dist> <out.qrc> <out.json>");
  process.exit(2);
}
const dist = resolve(distArg);

function walk(dir) {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const full = join(dir, name);
      return statSync(full).isDirectory() ? walk(full) : [full];
    });
}

const hashSource = (bytes) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
const xml = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

const files = walk(dist).map((full) => ({ full, key: "/" + relative(dist, full).split(sep).join("/") }));
if (!files.some((f) => f.key === "/index.html")) {
  console.error(`no index.html in ${dist}`);
  process.exit(1);
}

const html = readFileSync(join(dist, "index.html"), "utf8");
const moduleMatch = html.match(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/);
if (!moduleMatch) {
  console.error("the entry page has no module script");
  process.exit(1);
}
const modulePath = moduleMatch[1];
const global = [hashSource(readFileSync(join(dist, modulePath)))];
const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => hashSource(Buffer.from(m[1], "utf8")));

writeFileSync(hashesOut, JSON.stringify({ global, pages: { "/index.html": inline }, module: modulePath }, null, 2) + "\n");

const entries = files.map((f) => `    <file alias="${xml(f.key.slice(1))}">${xml(f.full)}</file>`).join("\n");
writeFileSync(
  qrcOut,
  `<!DOCTYPE RCC><RCC version="1.0">\n  <qresource prefix="/page">\n${entries}\n  </qresource>\n  <qresource prefix="/page-meta">\n    <file alias="csp-hashes.json">${xml(resolve(hashesOut))}</file>\n  </qresource>\n</RCC>\n`,
);
