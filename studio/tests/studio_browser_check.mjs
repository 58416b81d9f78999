// The studio page in headless chromium against vsibench on the same scenarios:
//   - the default scenario, a 400 µH filter the block's gains cannot regulate, and that filter
//     with gains `vsibench design` places: the page's figures JSON (the fragment's run, in the
//     element figures-json) equals `vsibench --json`'s byte for byte but for the run's wall time
//     and the block's name;
//   - L changed in the page's control from 250 to 400 µH: the verdict turns as vsibench's does on
//     the page's scenario text, the figures again the same;
//   - a malformed scenario: the page shows the message vsibench prints.
//
//   node studio_browser_check.mjs --page vsi-studio.html --vsibench VSIBENCH --library LIB
//        --fmu vsi_servo.fmu --cases DIR --work DIR
// Exit codes: 0 passed, 1 failed, 77 no chromium on PATH (a failure under CI).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { checkQuiet, finish, parseArgs, requireChromium, withPage } from './browser.mjs';

const args = parseArgs('studio_browser_check', ['page', 'vsibench', 'library', 'fmu', 'cases', 'work']);
const chromiumPath = requireChromium('studio_browser_check');
const failures = [];
const fail = (msg) => failures.push(msg);
const work = fs.mkdtempSync(path.join(path.resolve(args.work), 'run-'));

// vsibench in the work folder on a scenario file of that name (none: the built-in default).
const bench = (name, text, extra = []) => {
  const files = name ? ['--scenario', name] : [];
  if (name) fs.writeFileSync(path.join(work, name), text);
  const block = /^\s*\[block\]/m.test(text || '') ? ['--fmu', args.fmu] : ['--library', args.library];
  const r = spawnSync(args.vsibench, [...block, ...files, '--json', 'out.json', '--no-report', ...extra],
                      { cwd: work, encoding: 'utf8' });
  const json = fs.existsSync(path.join(work, 'out.json')) ? fs.readFileSync(path.join(work, 'out.json'), 'utf8') : null;
  fs.rmSync(path.join(work, 'out.json'), { force: true });
  return { status: r.status, stderr: r.stderr, json };
};
// The figures JSON with the fields a run in the page cannot share masked: the wall time, and
// the block's identity (its file, and where each of its parameters came from: the page's block
// core starts from the contract's load values, a library from its exported record, an FMU
// from its start values; the values themselves are compared).
const masked = (text) =>
  text
    .replace(/"library": *"(?:[^"\\]|\\.)*"/, '"library": "*"')
    .replace(/"wall_s": *[^,\n}]*/, '"wall_s": *')
    .replace(/"source": *"(?:[^"\\]|\\.)*"/g, '"source": "*"');
const same = (what, page, cli) => {
  if (cli === null) return fail(`${what}: vsibench wrote no figures`);
  if (page === null) return fail(`${what}: the page wrote no figures`);
  if (masked(page) !== masked(cli)) {
    const a = masked(page), b = masked(cli);
    let i = 0;
    while (i < a.length && a[i] === b[i]) i++;
    fail(`${what}: the figures differ from vsibench's at character ${i}: page …${a.slice(i - 60, i + 60)}… vsibench …${b.slice(i - 60, i + 60)}…`);
  }
};

const l400 = fs.readFileSync(path.join(args.cases, 'l400.toml'), 'utf8');
fs.writeFileSync(path.join(work, 'l400.toml'), l400);
execFileSync(args.vsibench, ['design', '--scenario', 'l400.toml', '--bandwidth', '1000', '--toml', 'block.toml'], { cwd: work });
const designed = l400 + '\n' + fs.readFileSync(path.join(work, 'block.toml'), 'utf8');
const malformed = fs.readFileSync(path.join(args.cases, 'malformed.toml'), 'utf8');
const pageUrl = pathToFileURL(path.resolve(args.page)).href;
const fragment = (text, name) => `#scenario=${encodeURIComponent(text)}&name=${encodeURIComponent(name)}`;
// The text of the element `id` once the page has made it.
const result = async (page, id) => {
  await page.waitForSelector(`#${id}`, { state: 'attached', timeout: 120000 });
  return page.$eval(`#${id}`, (e) => e.textContent);
};

await withPage(chromiumPath, { width: 1300, height: 1000 }, fail, async (page, seen) => {
  // The default scenario: no fragment.
  await page.goto(pageUrl, { waitUntil: 'load' });
  same('default scenario', await result(page, 'figures-json'), bench(null, null).json);

  // L from 250 to 400 µH in the page's control.
  await page.evaluate(() => { document.getElementById('figures-json').remove(); window.vsiStudio.setField('filter', 'L', '400'); });
  const changed = await result(page, 'figures-json');
  const text = await page.$eval('#toml', (e) => e.value);
  if (!/^L = 400e-6/m.test(text)) fail(`the control did not write L = 400e-6 into the scenario: ${text}`);
  const cli = bench('scenario.toml', text);
  same('L changed in the page', changed, cli.json);
  const verdictOf = (t) => JSON.parse(t).verdict;
  if (verdictOf(changed) !== 'run failed') fail(`with L = 400 µH the page's verdict is ${verdictOf(changed)}, not "run failed"`);
  if (cli.json && verdictOf(cli.json) !== verdictOf(changed)) fail('the verdicts of the page and vsibench differ');

  // The fragment's scenarios, each in a fresh load of the page.
  for (const [what, name, toml] of [['400 µH filter', 'l400.toml', l400], ['designed gains', 'designed.toml', designed]]) {
    await page.goto('about:blank');
    await page.goto(pageUrl + fragment(toml, name), { waitUntil: 'load' });
    const figures = await result(page, 'figures-json');
    const run = bench(name, toml);
    same(what, figures, run.json);
    // No limits: the verdict is "none", and the run did not fail.
    if (what === 'designed gains' && verdictOf(figures) !== 'none') fail(`the designed gains do not regulate: ${verdictOf(figures)}`);
    if (what === '400 µH filter' && verdictOf(figures) !== 'run failed') fail(`the 400 µH filter: ${verdictOf(figures)}`);
  }

  // A malformed scenario: vsibench's message.
  await page.goto('about:blank');
  await page.goto(pageUrl + fragment(malformed, 'malformed.toml'), { waitUntil: 'load' });
  const message = await result(page, 'studio-error');
  const run = bench('malformed.toml', malformed);
  const expected = run.stderr.trim().split('\n').filter((l) => l.startsWith('vsibench: ')).pop();
  if (run.status !== 2) fail(`vsibench exited ${run.status} on the malformed scenario`);
  if (message !== expected) fail(`the page says "${message}" for the malformed scenario, vsibench "${expected}"`);
  // The worker's script is a blob: URL of the page's own text.
  checkQuiet({ ...seen, requests: seen.requests.filter((u) => !u.startsWith('blob:')) }, fail);
});
fs.rmSync(work, { recursive: true, force: true });
finish(failures, 'studio_browser_check: passed');
