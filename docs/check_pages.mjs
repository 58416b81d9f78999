// Checks the documentation pages (README.md and docs/*.md): every relative
// link reaches a file, and a heading there when it names one; every page's
// table of contents (between <!-- toc --> and <!-- /toc -->) lists its
// headings as they stand. With --write it rewrites the tables of contents
// instead of checking them.
//
//   node docs/check_pages.mjs REPO_ROOT [--write]
import fs from 'node:fs';
import path from 'node:path';

const root = process.argv[2];
const write = process.argv.includes('--write');
if (!root) {
  console.error('usage: node docs/check_pages.mjs REPO_ROOT [--write]');
  process.exit(2);
}

const pages = ['README.md', ...fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`)];

/** The lines of a page outside fenced code blocks, with their numbers. */
const proseLines = (text) => {
  const out = [];
  let fenced = false;
  text.split('\n').forEach((line, i) => {
    if (/^\s*```/.test(line)) fenced = !fenced;
    else if (!fenced) out.push({ line, number: i + 1 });
  });
  return out;
};

/** A heading's anchor as GitHub makes it: lower case, punctuation dropped, spaces to hyphens. */
const slug = (heading) =>
  heading
    .trim()
    .toLowerCase()
    .replace(/`/g, '')
    .replace(/[^\p{L}\p{N}\s_-]/gu, '')
    .replace(/\s/g, '-');

/** Headings of levels 1 to 3 with their anchors (repeated anchors numbered as GitHub does). */
const headingsOf = (text) => {
  const seen = new Map();
  const out = [];
  for (const { line } of proseLines(text)) {
    const m = /^(#{1,3}) (.+)$/.exec(line);
    if (!m) continue;
    const base = slug(m[2]);
    const n = seen.get(base) || 0;
    seen.set(base, n + 1);
    out.push({ level: m[1].length, title: m[2].trim(), anchor: n ? `${base}-${n}` : base });
  }
  return out;
};

const tocOf = (text) =>
  headingsOf(text)
    .filter((h) => h.level >= 2)
    .map((h) => `${'  '.repeat(h.level - 2)}- [${h.title.replace(/[[\]]/g, '\\$&')}](#${h.anchor})`)
    .join('\n');

const tocPattern = /(<!-- toc -->\n)[\s\S]*?(<!-- \/toc -->)/;
const failures = [];

for (const page of pages) {
  const file = path.join(root, page);
  const text = fs.readFileSync(file, 'utf8');
  if (!tocPattern.test(text)) {
    if (headingsOf(text).some((h) => h.level >= 2) && page !== 'README.md') failures.push(`${page}: no table of contents (<!-- toc --> ... <!-- /toc -->)`);
    continue;
  }
  const wanted = text.replace(tocPattern, `$1${tocOf(text)}\n$2`);
  if (wanted === text) continue;
  if (write) fs.writeFileSync(file, wanted);
  else failures.push(`${page}: the table of contents does not list the headings as they stand (node docs/check_pages.mjs . --write rewrites it)`);
}

for (const page of pages) {
  const text = fs.readFileSync(path.join(root, page), 'utf8');
  for (const { line, number } of proseLines(text)) {
    for (const m of line.matchAll(/\]\(([^)\s]+)\)/g)) {
      const target = m[1];
      if (/^[a-z]+:/i.test(target)) continue;
      const [file, anchor] = target.split('#');
      const resolved = file ? path.join(path.dirname(page), file) : page;
      const where = `${page}:${number}: ${target}`;
      if (!fs.existsSync(path.join(root, resolved))) {
        failures.push(`${where}: no file ${resolved}`);
        continue;
      }
      if (anchor === undefined) continue;
      if (!resolved.endsWith('.md')) {
        failures.push(`${where}: an anchor into a file that is not a page`);
        continue;
      }
      const anchors = headingsOf(fs.readFileSync(path.join(root, resolved), 'utf8')).map((h) => h.anchor);
      if (!anchors.includes(anchor)) failures.push(`${where}: no heading #${anchor} in ${resolved}`);
    }
  }
}

for (const f of failures) console.error(f);
if (failures.length) process.exit(1);
console.log(`docs: ${pages.length} pages, links and tables of contents in order`);
