// Writes the Debian copyright file of the package: the program's own paragraph, then one
// paragraph per licence of the page's run-time packages (those the page's bundle can hold),
// taken from web/package-lock.json so that the list follows the lockfile.
// Usage: node make-copyright.mjs <package-lock.json> <output>
import { readFileSync, writeFileSync } from "node:fs";

const [lockPath, outPath] = process.argv.slice(2);
if (!lockPath || !outPath) {
  console.error("usage: make-copyright.mjs <package-lock.json> <output>");
  process.exit(2);
}

// Licence texts for the short names the page's packages use. A new name fails the build, so
// that no package's licence is left out of the file unnoticed.
const TEXTS = {
  MIT: `Permission is hereby granted, free of charge, to any person obtaining a copy of this
software and associated documentation files (the "Software"), to deal in the Software
without restriction, including without limitation the rights to use, copy, modify, merge,
publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to
whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or
substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR
ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE,
ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`,
  ISC: `Permission to use, copy, modify, and/or distribute this software for any purpose with or
without fee is hereby granted, provided that the above copyright notice and this permission
notice appear in all copies.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS
SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL
THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY
DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF
CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE
OR PERFORMANCE OF THIS SOFTWARE.`,
  "0BSD": `Permission to use, copy, modify, and/or distribute this software for any purpose with or
without fee is hereby granted.

THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS
SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL
THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY
DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF
CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE
OR PERFORMANCE OF THIS SOFTWARE.`,
  "Apache-2.0": `Licensed under the Apache License, Version 2.0 (the "License"); you may not use this
file except in compliance with the License.

On Debian systems, the complete text of the Apache License, Version 2.0 can be found in
"/usr/share/common-licenses/Apache-2.0".`,
};

// A field's continuation lines start with a space; an empty line is " ." there.
const field = (text) =>
  text
    .split("\n")
    .map((line) => (line === "" ? " ." : ` ${line}`))
    .join("\n");

// The names as one comma-separated text in lines of at most 88 characters.
const wrap = (names) => {
  const lines = [];
  let line = "";
  for (const name of names) {
    const next = line === "" ? name : `${line}, ${name}`;
    if (next.length > 88 && line !== "") {
      lines.push(`${line},`);
      line = name;
    } else {
      line = next;
    }
  }
  lines.push(line);
  return lines.join("\n");
};

const lock = JSON.parse(readFileSync(lockPath, "utf8"));
const byLicence = new Map();
for (const [path, entry] of Object.entries(lock.packages ?? {})) {
  if (path === "" || entry.dev || entry.devOptional) continue;
  const name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
  const licence = entry.license;
  if (!TEXTS[licence]) {
    console.error(`make-copyright: ${name} has the licence "${licence}", which has no text here`);
    process.exit(1);
  }
  if (!byLicence.has(licence)) byLicence.set(licence, []);
  byLicence.get(licence).push(`${name} ${entry.version}`);
}

const paragraphs = [
  `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Kelvorn Brisel
Upstream-Contact: Kelvorn <packages@kelvorn.example>
Comment: The program embeds its page (web/ in its sources), which holds code of the
 JavaScript packages named in the paragraphs after the first, under their own licences.`,
  `Files: *
Copyright: 2026 Kelvorn
License: proprietary
 Copyright 2026 Kelvorn. All rights reserved.`,
];
for (const licence of [...byLicence.keys()].sort()) {
  const names = byLicence.get(licence).sort();
  paragraphs.push(`Files: usr/bin/kelvorn_brisel
Copyright: the authors of each package named in the comment
License: ${licence}
Comment: Packages of the embedded page under this licence:
${field(wrap(names))}`);
}
for (const licence of [...byLicence.keys()].sort()) {
  paragraphs.push(`License: ${licence}\n${field(TEXTS[licence])}`);
}
writeFileSync(outPath, paragraphs.join("\n\n") + "\n");
