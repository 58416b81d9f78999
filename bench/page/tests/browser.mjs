// What the headless-chromium checks of the bench's pages share: their
// command line, finding chromium, reading their inputs, opening a page
// offline with its console errors and requests recorded, and the verdict.
// It lives beside node_modules (where playwright-core resolves from) and so
// do the checks that import it.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

/** Reads `--key value` pairs; exits 2 naming the first missing one of `need`. */
export const parseArgs = (name, need) => {
  const args = {};
  for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
  for (const key of need) {
    if (!args[key]) {
      console.error(`${name}: missing --${key}`);
      process.exit(2);
    }
  }
  return args;
};

const findChromium = () => {
  if (process.env.VSI_CHROMIUM) return process.env.VSI_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  return null;
};

/** The chromium to run ($VSI_CHROMIUM or PATH); without one exits 77 (skip), or 1 under CI. */
export const requireChromium = (name) => {
  const found = findChromium();
  if (found) return found;
  const msg = `${name}: chromium is not on PATH (install it with: scripts/deps.sh browser)`;
  if (process.env.CI) {
    console.error(msg);
    process.exit(1);
  }
  console.log(msg + '; skipped');
  process.exit(77);
};

/** The value of `read()`; an unreadable input exits 2 with its message. */
export const readInput = (name, read) => {
  try {
    return read();
  } catch (e) {
    console.error(`${name}: ${e.message}`);
    process.exit(2);
  }
};

/**
 * Runs `body(page, seen)` on a fresh offline chromium page of the given
 * viewport, `seen` collecting its console errors and requests; anything
 * thrown becomes a failure. The browser and its profile go afterwards.
 */
export const withPage = async (chromiumPath, viewport, fail, body) => {
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vsi-chromium-'));
  const flags = [
    '--headless',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ];
  if (isRoot) flags.push('--no-sandbox');
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      chromiumSandbox: !isRoot,
      args: flags,
      viewport,
      deviceScaleFactor: 1,
      offline: true,
    });
    const page = context.pages()[0] || (await context.newPage());
    const seen = { consoleErrors: [], requests: [] };
    page.on('console', (m) => {
      if (m.type() === 'error') seen.consoleErrors.push(m.text());
    });
    page.on('pageerror', (e) => seen.consoleErrors.push(String(e)));
    page.on('request', (r) => seen.requests.push(r.url()));
    await body(page, seen);
  } catch (e) {
    fail(String(e && e.stack ? e.stack : e));
  } finally {
    if (context) await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
};

/** Fails on every console error and every request beyond file:, data: and about:. */
export const checkQuiet = (seen, fail) => {
  for (const e of seen.consoleErrors) fail(`console error: ${e}`);
  const foreign = seen.requests.filter((u) => !u.startsWith('file:') && !u.startsWith('data:') && !u.startsWith('about:'));
  for (const u of foreign) fail(`the page requested ${u}`);
};

/** Prints the failures and exits 1, or prints `passed`. */
export const finish = (failures, passed) => {
  if (failures.length > 0) {
    for (const f of failures) console.error('FAIL: ' + f);
    process.exit(1);
  }
  console.log(passed);
};
