// Loads a sweep page from disk in headless chromium and checks it the way
// a reader would see it: one plot per figure of the kind the sweep calls
// for (lines with a band for one axis, heat maps for two, histograms for a
// tolerance study), ink in every plot, failed points marked, the table of
// points holding the medians of results.json, nothing fetched from the
// network and no console error.
//
//   node sweep_browser_check.mjs --page sweep.html --json results.json
//        --mode axis|heatmap|histogram --screenshot OUT.png [--expect-marks yes]
//
// With --expect-marks the sweep must have failed points and points the loop
// model predicts unstable, so that the marks are seen to be drawn.
//
// Exit codes: 0 passed, 1 failed, 77 no chromium on PATH (a failure under CI).
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { checkQuiet, finish, parseArgs, readInput, requireChromium, withPage } from './browser.mjs';

const args = parseArgs('sweep_browser_check', ['page', 'json', 'mode', 'screenshot']);
const chromiumPath = requireChromium('sweep_browser_check');
const failures = [];
const fail = (msg) => failures.push(msg);
const results = readInput('sweep_browser_check', () => JSON.parse(fs.readFileSync(args.json, 'utf8')));

await withPage(chromiumPath, { width: 1500, height: 1000 }, fail, async (page, seen) => {
  await page.goto(pathToFileURL(path.resolve(args.page)).href, { waitUntil: 'load' });
  await page.waitForFunction(() => window.vsiSweep && window.vsiSweep.ready, null, { timeout: 60000 });

  const state = await page.evaluate(() => {
    const s = window.vsiSweep;
    return {
      mode: s.mode,
      errors: s.errors,
      plots: s.plots.map((p) => {
        const canvas = document.querySelector(`#${p.id} canvas`) || document.querySelector(`#card-${p.id} canvas`);
        let ink = 0;
        if (canvas) {
          const img = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          for (let i = 0; i < img.length; i += 4) {
            const [r, g, b, a] = [img[i], img[i + 1], img[i + 2], img[i + 3]];
            if (a > 0 && !(r > 235 && g > 235 && b > 235) && !(Math.abs(r - g) < 12 && Math.abs(g - b) < 12)) ink++;
          }
        }
        // The x axis's labels as drawn (uPlot keeps them after its filter).
        const labels = p.kind === 'axis' && p.u ? (p.u.axes[0]._values || []).filter((v) => v !== null && v !== '').length : null;
        return { id: p.id, figure: p.figure, kind: p.kind, empty: !!p.empty, cells: p.cells, labels, unstableMarks: p.unstableMarks, failedMarks: Array.isArray(p.failedMarks) ? p.failedMarks.length : p.failedMarks, canvas: !!canvas, ink };
      }),
      cells: Object.fromEntries([...document.querySelectorAll('#points [data-path]')].map((td) => [td.dataset.path, td.dataset.value])),
    };
  });
  if (state.mode !== args.mode) fail(`the page drew ${state.mode} plots, expected ${args.mode}`);
  const figures = results.figures;
  if (state.plots.length !== figures.length) fail(`${state.plots.length} plots for ${figures.length} figures`);
  const points = results.points;
  const failedPoints = points.filter((p) => p.failed > 0).length;
  const unstablePoints = points.filter((pt) => pt.predicted_unstable > 0).length;
  if (args['expect-marks'] && (failedPoints === 0 || unstablePoints === 0)) {
    fail(`the sweep has ${failedPoints} points with failed runs and ${unstablePoints} predicted unstable: nothing to mark`);
  }
  for (const p of state.plots) {
    if (p.empty) {
      // Only a figure without any value may go without a plot.
      if (points.some((pt) => pt.figures[p.figure].median !== null)) fail(`plot ${p.id} (${p.figure}) is missing though points have values`);
      continue;
    }
    if (!p.canvas) fail(`plot ${p.id} (${p.figure}) has no canvas`);
    else if (p.ink < 20) fail(`plot ${p.id} (${p.figure}) is nearly blank: ${p.ink} coloured pixels`);
    if (p.kind === 'heatmap') {
      const [ax, ay] = results.sweep.axes;
      if (p.cells !== ax.values.length * ay.values.length) fail(`heat map ${p.id} has ${p.cells} cells`);
      if (p.failedMarks !== failedPoints) fail(`heat map ${p.id} marks ${p.failedMarks} failed points of ${failedPoints}`);
      if (p.unstableMarks !== unstablePoints) fail(`heat map ${p.id} marks ${p.unstableMarks} points predicted unstable of ${unstablePoints}`);
    }
    if (p.kind === 'axis') {
      if (p.failedMarks !== failedPoints) fail(`plot ${p.id} marks ${p.failedMarks} failed points of ${failedPoints}`);
      // A few swept values are each a labelled tick.
      const xs = results.sweep.axes[0].values.filter((v) => v !== 'open').length;
      if (xs <= 12 && p.labels !== xs) fail(`plot ${p.id} labels ${p.labels} of its ${xs} swept values`);
    }
  }
  // The table holds every point's median as results.json has it.
  let compared = 0;
  points.slice(0, 2000).forEach((pt, i) => {
    for (const f of figures) {
      const want = pt.figures[f].median;
      const got = state.cells[`points.${i}.figures.${f}`];
      if (got === undefined) { fail(`point ${i} ${f} is not in the table`); continue; }
      if (want === null ? got !== '' : Number(got) !== want) fail(`point ${i} ${f}: the page holds ${got}, results.json ${want}`);
      compared++;
    }
  });
  await page.screenshot({ path: args.screenshot, fullPage: false });
  for (const e of state.errors) fail(`page error: ${e}`);
  checkQuiet(seen, fail);
  console.log(`sweep page ${args.page}: ${state.plots.length} ${state.mode} plots, ${compared} medians compared, ${failedPoints} points with failed runs, ${unstablePoints} predicted unstable`);
  console.log(`  screenshot: ${path.resolve(args.screenshot)}`);
});
finish(failures, 'sweep browser check passed');
