// Loads a report page from disk in headless chromium and checks it the way
// a reader would see it: every plot drawn, the figure table holding the
// run's numbers, zooming one time plot zooming all, gates resolving single
// carrier periods, nothing fetched from the network and no console error.
//
//   node browser_check.mjs --report FILE.html --json FIGURES.json
//        --screenshot OUT.png [--zoom-screenshot OUT.png]
//
// Exit codes: 0 passed, 1 failed, 77 no chromium on PATH (a failure under CI).
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { checkQuiet, finish, parseArgs, readInput, requireChromium, withPage } from './browser.mjs';

const args = parseArgs('browser_check', ['report', 'json', 'screenshot']);
const chromiumPath = requireChromium('browser_check');
const failures = [];
const fail = (msg) => failures.push(msg);
const { figures, reportSize } = readInput('browser_check', () => ({
  figures: JSON.parse(fs.readFileSync(args.json, 'utf8')),
  reportSize: fs.statSync(args.report).size,
}));

await withPage(chromiumPath, { width: 1400, height: 900 }, fail, async (page, seen) => {
  const url = pathToFileURL(path.resolve(args.report)).href;
  const started = Date.now();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.vsiReport && window.vsiReport.ready, null, { timeout: 60000 });
  const loadMs = Date.now() - started;

  // ---- every plot drawn: series-coloured pixels inside each plot area ----
  const expected = ['plot-vc', 'plot-verr', 'plot-il', 'plot-ctrl', 'plot-gates'];
  (figures.windows || []).forEach((_, i) => expected.push(`plot-harmonics-${i}`));
  const ink = await page.evaluate(() => {
    const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
    return window.vsiReport.plots.map((p) => {
      const canvas = document.querySelector(`#${p.id} canvas`);
      if (!canvas) return { id: p.id, canvas: false };
      const { left, top, width, height } = p.u.bbox;
      const img = canvas.getContext('2d').getImageData(left, top, Math.max(1, width), Math.max(1, height)).data;
      const colors = p.series.map((s) => hex(s.stroke));
      const counts = colors.map(() => 0);
      let nonWhite = 0;
      for (let i = 0; i < img.length; i += 4) {
        const [r, g, b, a] = [img[i], img[i + 1], img[i + 2], img[i + 3]];
        if (a === 0 || (r > 245 && g > 245 && b > 245)) continue;
        nonWhite++;
        colors.forEach((c, j) => {
          if (Math.abs(c[0] - r) + Math.abs(c[1] - g) + Math.abs(c[2] - b) < 60) counts[j]++;
        });
      }
      return { id: p.id, canvas: true, width, height, nonWhite, series: p.series.map((s, j) => [s.key, counts[j]]) };
    });
  });
  for (const id of expected) {
    const p = ink.find((q) => q.id === id);
    if (!p) fail(`plot ${id} is missing`);
    else if (!p.canvas) fail(`plot ${id} has no canvas`);
    else {
      for (const [key, n] of p.series) if (n < 30) fail(`plot ${id}: series ${key} drew only ${n} pixels`);
    }
  }

  // ---- the figure table holds the run's numbers ----------------------------
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const leaves = [];
  const flatten = (obj, prefix) => {
    for (const [k, v] of Object.entries(obj)) {
      const p = prefix ? `${prefix}.${k}` : k;
      if (isObject(v)) flatten(v, p);
      else if (Array.isArray(v) && v.length === 0) continue;
      else if (Array.isArray(v) && v.length > 0 && v.every(isObject)) v.forEach((row, i) => flatten(row, `${p}.${i}`));
      else leaves.push([p, v]);
    }
  };
  flatten(figures, '');
  const cells = await page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('#figures [data-path]')].map((td) => [
        td.dataset.path,
        { text: td.textContent, value: td.dataset.value },
      ]),
    ),
  );
  let checkedNumbers = 0;
  for (const [p, v] of leaves) {
    const cell = cells[p];
    if (!cell) {
      fail(`figure ${p} is not in the table`);
      continue;
    }
    if (typeof v === 'number') {
      checkedNumbers++;
      if (Number(cell.value) !== v) fail(`figure ${p}: the page holds ${cell.value}, the run ${v}`);
      const shown = Number(cell.text);
      if (!(Math.abs(shown - v) <= 1e-4 * Math.abs(v) + 1e-12)) fail(`figure ${p}: shown as "${cell.text}", the run has ${v}`);
    } else if (v === null) {
      if (cell.text !== '—') fail(`figure ${p}: shown as "${cell.text}" for no value`);
    } else if (Array.isArray(v) && v.every((x) => typeof x === 'number')) {
      const shown = cell.text.split(', ').map(Number);
      if (shown.length !== v.length || shown.some((s, i) => Math.abs(s - v[i]) > 1e-4 * Math.abs(v[i]) + 1e-12)) {
        fail(`figure ${p}: shown as "${cell.text}", the run has ${JSON.stringify(v)}`);
      }
    } else if (Array.isArray(v)) {
      if (cell.text !== v.join(', ')) fail(`figure ${p}: shown as "${cell.text}", the run has ${JSON.stringify(v)}`);
    } else if (cell.text !== String(v)) {
      fail(`figure ${p}: shown as "${cell.text}", the run has "${v}"`);
    }
  }
  if (checkedNumbers === 0) fail('the run has no numeric figure to compare');

  await page.screenshot({ path: args.screenshot, fullPage: true });

  // ---- zooming one time plot zooms all -----------------------------------------
  const xScales = () =>
    page.evaluate(() =>
      window.vsiReport.plots.filter((p) => p.kind === 'time').map((p) => [p.u.scales.x.min, p.u.scales.x.max]),
    );
  const before = await xScales();
  const overlay = page.locator('#plot-verr .u-over');
  await overlay.scrollIntoViewIfNeeded();
  const over = await overlay.boundingBox();
  await page.mouse.move(over.x + over.width * 0.3, over.y + over.height / 2);
  await page.mouse.down();
  await page.mouse.move(over.x + over.width * 0.4, over.y + over.height / 2, { steps: 5 });
  await page.mouse.up();
  const after = await xScales();
  const [min0, max0] = after[0];
  if (!(max0 - min0 < 0.5 * (before[0][1] - before[0][0]))) fail(`dragging across a plot did not zoom in: ${JSON.stringify(after[0])}`);
  if (after.some(([a, b]) => a !== min0 || b !== max0)) fail(`the time plots disagree after a zoom: ${JSON.stringify(after)}`);

  // ---- zoomed in on an event, the gates resolve single carrier periods ----------
  const zoomButton = (await page.locator('#zoom-event-0').count()) ? '#zoom-event-0' : '#zoom-window-0';
  let carrier = null;
  if (await page.locator(zoomButton).count()) {
    await page.click(zoomButton);
    carrier = await page.evaluate(() => {
      const plots = window.vsiReport.plots.filter((p) => p.kind === 'time');
      const g = plots.find((p) => p.id === 'plot-gates').u;
      const { min, max } = g.scales.x;
      const x = g.data[0];
      const edges = [0, 0];
      let points = 0;
      for (let i = 0; i < x.length; i++) if (x[i] >= min && x[i] <= max) points++;
      for (const s of [1, 2]) {
        const y = g.data[s];
        let prev = null;
        for (let i = 0; i < x.length; i++) {
          if (x[i] < min || x[i] > max || y[i] === null) continue;
          if (prev !== null && y[i] > prev) edges[s - 1]++;
          prev = y[i];
        }
      }
      return {
        min,
        max,
        edges,
        points,
        dt: window.vsiReport.dt,
        same: plots.every((p) => p.u.scales.x.min === min && p.u.scales.x.max === max),
        status: document.getElementById('view-status').textContent,
      };
    });
    if (!carrier.same) fail('the zoom buttons did not move every time plot');
    if (!/full resolution/.test(carrier.status)) fail(`zoomed on an event, the page says: ${carrier.status}`);
    // Every step is drawn, and a modulating gate switches once per carrier
    // period (the other one may rest for the half cycle).
    if (carrier.points < 0.99 * ((carrier.max - carrier.min) / carrier.dt)) {
      fail(`zoomed on an event, the gates plot has only ${carrier.points} points`);
    }
    if (Math.max(...carrier.edges) < 3) fail(`zoomed on an event, the gates show ${carrier.edges} rising edges`);
    if (args['zoom-screenshot']) await page.locator('#time-plots').screenshot({ path: args['zoom-screenshot'] });
  } else if (await page.evaluate(() => window.vsiReport.fullRes > 0)) {
    fail('the page offers no zoom into its full-resolution stretches');
  } else {
    console.log('  the run has no full-resolution stretch: no carrier-period check');
  }

  const pageErrors = await page.evaluate(() => window.vsiReport.errors);
  for (const e of pageErrors) fail(`page error: ${e}`);
  checkQuiet(seen, fail);

  console.log(`report ${args.report}: ${(reportSize / 1e6).toFixed(2)} MB, ready after ${loadMs} ms in ${chromiumPath}`);
  for (const p of ink) console.log(`  ${p.id}: ${p.series.map(([k, n]) => `${k} ${n} px`).join(', ')}`);
  console.log(`  figures compared: ${checkedNumbers} numbers of ${leaves.length} entries`);
  if (carrier) {
    console.log(`  zoomed to ${carrier.min.toFixed(6)}–${carrier.max.toFixed(6)} s: ${carrier.points} points, rising edges PWM1 ${carrier.edges[0]}, PWM2 ${carrier.edges[1]}`);
  }
  console.log(`  screenshot: ${path.resolve(args.screenshot)}`);
});

finish(failures, 'browser check passed');
