// Loads a sweep page from disk in headless chromium and checks it the way
// a reader would see it: one plot per figure of the kind the sweep calls
// for (lines with a band for one axis, heat maps for two, histograms for a
// tolerance study), ink in every plot, failed points marked, every swept
// value drawn ("open" as its own category), the base point marked, figures
// without data left out with a line saying which and why, for a tolerance
// study a scatter of each figure against each toleranced part (with the
// limit and the yield where the scenario sets one), the table of points
// holding the medians of results.json, nothing fetched from the network and
// no console error.
//
//   node sweep_browser_check.mjs --page sweep.html --json results.json
//        --mode axis|heatmap|histogram --screenshot OUT.png [--expect-marks yes]
//        [--expect-yield yes]
//
// With --expect-yield the scenario has limits: the page must draw the yield
// of each point (error bars from results.json's intervals) or its pass/fail
// map; without limits it draws neither.
// With --expect-marks the sweep must have failed points and points the loop
// model predicts unstable, so that the marks are seen to be drawn.
// With --expect-yield-line the page must open with the sweep's yield, its
// Wilson interval and how often each limit check failed, as results.json has
// them. With --expect-clipped FIGURE one run's FIGURE lies far beyond the
// rest: its histogram and scatters must take their scale from the bulk and
// count that run at the edge.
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
        // A heat map's colour in each drawn cell, read off the canvas left of its centre (clear
        // of the marks drawn there for a failed or unstable point).
        const fills = canvas && p.boxes ? p.boxes.map((b) => {
          const d = canvas.getContext('2d').getImageData(Math.round(b.x + 0.15 * b.w), Math.round(b.y + 0.5 * b.h), 1, 1).data;
          return { point: b.point, rgb: [d[0], d[1], d[2]] };
        }) : null;
        // The x axis's labels as drawn (uPlot keeps them after its filter).
        const labels = p.kind === 'axis' && p.u ? (p.u.axes[0]._values || []).filter((v) => v !== null && v !== '').length : null;
        const labelTexts = p.kind === 'axis' && p.u ? (p.u.axes[0]._values || []).filter((v) => v !== null && v !== '') : null;
        return { points: p.points, errorBars: p.errorBars, id: p.id, figure: p.figure, kind: p.kind, empty: !!p.empty, why: p.why, value: p.value, cells: p.cells, labels, labelTexts, base: p.base, openX: p.openX,
          part: p.part, dots: p.dots, limits: p.limits, yields: p.yields, range: p.range, beyond: p.beyond,
          fills, unstableMarks: p.unstableMarks, failedMarks: Array.isArray(p.failedMarks) ? p.failedMarks.length : p.failedMarks, canvas: !!canvas, ink };
      }),
      yieldLine: s.yieldLine,
      histTitles: Object.fromEntries(s.plots.filter((p) => p.kind === 'histogram').map((p) => [p.figure, (document.querySelector(`#card-${p.id} h3`) || {}).textContent || ''])),
      yieldText: (document.getElementById('yield-line') || {}).textContent || '',
      yieldTop: (() => {
        const y = document.getElementById('yield-line'), p = document.getElementById('plots');
        return y && p ? y.getBoundingClientRect().top < p.getBoundingClientRect().top : false;
      })(),
      hiddenLines: [...document.querySelectorAll('#hidden-figures li')].map((li) => [li.dataset.why, li.textContent]),
      titles: Object.fromEntries(window.vsiSweep.plots.map((p) => [p.figure, (document.querySelector(`#card-plot-${p.id.replace(/^plot-/, '')} h3`) || {}).textContent])),
      cells: Object.fromEntries([...document.querySelectorAll('#points [data-path]')].map((td) => [td.dataset.path, td.dataset.value])),
    };
  });
  if (state.mode !== args.mode) fail(`the page drew ${state.mode} plots, expected ${args.mode}`);
  const figures = results.figures;
  const mainPlots = state.plots.filter((p) => !['scatter', 'yield', 'yield-map'].includes(p.kind));
  if (mainPlots.length !== figures.length) fail(`${mainPlots.length} plots for ${figures.length} figures`);
  // The runs' values of a figure, as results.json gives them per point.
  const valuesOf = (f) => results.points.filter((pt) => pt.failed < pt.members).map((pt) => pt.figures[f].median).filter((v) => v !== null);
  const points = results.points;
  const failedPoints = points.filter((p) => p.failed > 0).length;
  const unstablePoints = points.filter((pt) => pt.predicted_unstable > 0).length;
  if (args['expect-marks'] && (failedPoints === 0 || unstablePoints === 0)) {
    fail(`the sweep has ${failedPoints} points with failed runs and ${unstablePoints} predicted unstable: nothing to mark`);
  }
  for (const p of state.plots) {
    if (p.empty) {
      // Only a figure without any value, or with one value in every run,
      // may go without a plot, and a line says which and why.
      const v = valuesOf(p.figure);
      if (p.why === 'none' && v.length > 0) fail(`plot ${p.id} (${p.figure}) is missing though points have values`);
      if (p.why === 'constant' && !v.every((x) => x === v[0])) fail(`plot ${p.id} (${p.figure}) is left out as constant, but its values differ`);
      const line = state.hiddenLines.find(([why, text]) => why === p.why && text.includes(p.figure.replace(/^[we]\d+\./, '').replace(/_/g, ' ').split(' ')[0]));
      if (!line) fail(`no line says why ${p.figure} is not drawn`);
      continue;
    }
    if (!p.canvas) fail(`plot ${p.id} (${p.figure}) has no canvas`);
    else if (p.ink < 20) fail(`plot ${p.id} (${p.figure}) is nearly blank: ${p.ink} coloured pixels`);
    if (p.kind === 'heatmap') {
      const [ax, ay] = results.sweep.axes;
      if (p.cells !== ax.values.length * ay.values.length) fail(`heat map ${p.id} has ${p.cells} cells`);
      if (p.failedMarks !== failedPoints) fail(`heat map ${p.id} marks ${p.failedMarks} failed points of ${failedPoints}`);
      if (p.unstableMarks !== unstablePoints) fail(`heat map ${p.id} marks ${p.unstableMarks} points predicted unstable of ${unstablePoints}`);
      // The base point, where the base scenario's values lie on the axes.
      const bx = results.sweep.base[ax.key], by = results.sweep.base[ay.key];
      if (!p.base) fail(`heat map ${p.id} does not mark the base point (${bx}, ${by})`);
      else {
        const ix = ax.values.indexOf(bx), iy = ay.values.indexOf(by);
        if (ix >= 0 && p.base.i !== ix) fail(`heat map ${p.id}: base point at column ${p.base.i}, ${ax.key} = ${bx} is column ${ix}`);
        if (iy >= 0 && p.base.j !== iy) fail(`heat map ${p.id}: base point at row ${p.base.j}, ${ay.key} = ${by} is row ${iy}`);
      }
    }
    if (p.kind === 'axis') {
      if (p.failedMarks !== failedPoints) fail(`plot ${p.id} marks ${p.failedMarks} failed points of ${failedPoints}`);
      // A few swept values are each a labelled tick, "open" too.
      const values = results.sweep.axes[0].values;
      const xs = values.length;
      if (xs <= 12 && p.labels !== xs) fail(`plot ${p.id} labels ${p.labels} of its ${xs} swept values: ${p.labelTexts}`);
      if (values.includes('open')) {
        if (!p.labelTexts.includes('open')) fail(`plot ${p.id} has no tick "open": ${p.labelTexts}`);
        if (!(p.openX > 0)) fail(`plot ${p.id} does not place "open"`);
      }
      const base = results.sweep.base[results.sweep.axes[0].key];
      if (base !== undefined && p.base === null) fail(`plot ${p.id} does not mark the base value ${base}`);
    }
  }
  // A tolerance study: a scatter of each drawn figure against each part,
  // one dot per run, the yield where a limit is set.
  const tol = results.sweep.tolerance;
  const scatters = state.plots.filter((p) => p.kind === 'scatter');
  if (args.mode === 'histogram' && tol) {
    const drawn = mainPlots.filter((p) => !p.empty);
    if (scatters.length !== drawn.length * tol.keys.length) fail(`${scatters.length} scatters for ${drawn.length} figures × ${tol.keys.length} parts`);
    for (const p of scatters) {
      const v = valuesOf(p.figure);
      if (p.dots !== v.length) fail(`scatter ${p.id} has ${p.dots} dots for ${v.length} runs`);
      if (p.ink < 20) fail(`scatter ${p.id} is nearly blank`);
    }
    const limits = results.sweep.base.limits || [];
    for (const l of limits) {
      const cols = figures.filter((f) => f === l.key || f.endsWith('.' + l.key));
      for (const f of cols) {
        const withYield = scatters.filter((p) => p.figure === f && p.limits > 0);
        if (withYield.length !== tol.keys.length) fail(`${f}: ${withYield.length} scatters show the limit ${l.key} ≤ ${l.limit}`);
        // The share of every run within the limit: a failed run is not within it.
        const v = valuesOf(f);
        const runs = points.reduce((a, pt) => a + pt.members, 0);
        const want = v.filter((x) => (l.bound === 'band' ? Math.abs(x) <= l.limit : x <= l.limit)).length / runs;
        for (const p of withYield) if (Math.abs(p.yields[0] - want) > 1e-12) fail(`${p.id}: yield ${p.yields[0]}, the runs give ${want}`);
      }
    }
    if (args['expect-limits'] && !scatters.some((p) => p.limits > 0)) fail('no scatter shows a limit');
  }

  if (args['expect-yield-line']) {
    const y = results.yield;
    const pct = (f) => `${(100 * f).toFixed(1)} %`;
    const want = `${y.passed} of ${y.runs} runs pass every limit, ${pct(y.fraction)} (95 % Wilson interval ${pct(y.wilson_95[0])} .. ${pct(y.wilson_95[1])})`;
    if (!state.yieldLine || !state.yieldText.includes(want)) fail(`the yield line reads "${state.yieldText}", expected "${want}"`);
    if (!state.yieldTop) fail('the yield line is not above the plots');
    // How often each check failed, from the runs of results.json.
    const counts = {};
    for (const r of results.runs) for (const [k, pass] of Object.entries(r.limits || {})) if (!pass) counts[k] = (counts[k] || 0) + 1;
    const shown = (state.yieldLine && state.yieldLine.failures) || {};
    if (JSON.stringify(Object.keys(counts).sort()) !== JSON.stringify(Object.keys(shown).sort())) fail(`failed checks ${JSON.stringify(shown)}, the runs give ${JSON.stringify(counts)}`);
    for (const [k, n] of Object.entries(counts)) {
      if (shown[k] !== n) fail(`${k}: the page says ${shown[k]} runs failed it, the runs give ${n}`);
      if (!state.yieldText.includes(`${k}: failed by ${n} run`)) fail(`the yield line does not list ${k} failed by ${n}`);
    }
  }
  if (args['expect-clipped']) {
    const f = args['expect-clipped'];
    const vals = results.runs.filter((r) => !r.failed).map((r) => r.figures[f]).filter((v) => v !== null).sort((a, b) => a - b);
    const top = vals[vals.length - 1], next = vals[vals.length - 2];
    if (!(top > 10 * next)) fail(`${f}: the largest run (${top}) is no runaway beside the next (${next})`);
    const clipped = state.plots.filter((p) => p.figure === f && (p.kind === 'histogram' || p.kind === 'scatter'));
    if (clipped.length === 0) fail(`no histogram or scatter of ${f}`);
    for (const p of clipped) {
      if (!p.range || !(p.range[1] < top) || !(p.range[1] >= next)) fail(`${p.id}: scale ${p.range} does not clip the runaway ${top} and keep the bulk up to ${next}`);
      if (!p.beyond || p.beyond.above !== 1 || p.beyond.below !== 0) fail(`${p.id}: counts ${JSON.stringify(p.beyond)} beyond its scale, expected 1 above`);
    }
    const title = state.histTitles[f] || '';
    if (!title.includes('1 run beyond the scale')) fail(`the histogram's title "${title}" does not count the run beyond its scale`);
  }

  // With limits, one axis draws the yield of each point with its 95 %
  // interval as error bars, two axes a pass/fail map; without, neither.
  const yieldPlots = state.plots.filter((p) => p.kind === 'yield' || p.kind === 'yield-map');
  const judged = points.filter((pt) => pt.yield);
  if (args['expect-yield']) {
    const want = args.mode === 'heatmap' ? 'yield-map' : 'yield';
    if (yieldPlots.length !== 1 || yieldPlots[0].kind !== want) fail(`expected one ${want} plot, the page has ${yieldPlots.map((p) => p.kind)}`);
    if (judged.length !== points.length) fail(`${judged.length} of ${points.length} points carry a yield`);
    for (const p of yieldPlots) {
      if (p.ink < 20) fail(`yield plot ${p.id} is nearly blank`);
      if (p.kind === 'yield') {
        if (p.points !== judged.length) fail(`the yield plot has ${p.points} points for ${judged.length}`);
        const xs = results.sweep.axes[0].values;
        const order = judged.map((pt, i) => i).sort((a, b) => xs[points[a].grid] - xs[points[b].grid]);
        order.forEach((i, k) => {
          const y = points[i].yield, bar = p.errorBars[k];
          if (!bar || bar[0] !== y.wilson_95[0] || bar[1] !== y.wilson_95[1]) fail(`yield error bar ${k}: ${bar}, results.json ${y.wilson_95}`);
        });
        if (!judged.some((pt) => pt.yield.fraction > 0 && pt.yield.fraction < 1) && !(judged.some((pt) => pt.yield.fraction === 0) && judged.some((pt) => pt.yield.fraction === 1))) {
          fail('the yield does not change along the axis: nothing to see');
        }
      } else {
        // The pass/fail map: one cell per point, red where no run passes, green where all
        // do, and greener (green minus red) wherever results.json gives a higher yield.
        if (!p.fills || p.fills.length !== points.length) fail(`the pass/fail map has ${p.fills ? p.fills.length : 0} cells for ${points.length} points`);
        const cells = (p.fills || []).map((c) => ({ ...c, yield: points[c.point].yield.fraction, green: c.rgb[1] - c.rgb[0] }));
        for (const c of cells) {
          if (c.yield === 0 && !(c.rgb[0] > c.rgb[1] + 40)) fail(`point ${c.point} passes nowhere but its cell is ${c.rgb}, not red`);
          if (c.yield === 1 && !(c.rgb[1] > c.rgb[0] + 40)) fail(`point ${c.point} passes everywhere but its cell is ${c.rgb}, not green`);
        }
        for (const a of cells) {
          for (const b of cells) {
            if (a.yield < b.yield && !(a.green < b.green)) fail(`point ${a.point} (yield ${a.yield}, ${a.rgb}) is not redder than point ${b.point} (yield ${b.yield}, ${b.rgb})`);
          }
        }
        const seen = new Set(cells.map((c) => c.yield));
        if (!(seen.has(0) && seen.has(1)) || seen.size < 3) fail(`the map shows yields ${[...seen]}: it should run from none to all passing through some in between`);
      }
    }
  } else if (yieldPlots.length && judged.length === 0) fail('a yield plot without limits');
  if (judged.length === 0 && yieldPlots.length) fail('a yield plot for a sweep without limits');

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
  console.log(`  hidden: ${state.hiddenLines.map(([w, t]) => w + ': ' + t).join(' | ')}`);
  if (scatters.length) console.log(`  ${scatters.length} scatters, yields ${scatters.filter((p) => p.limits).map((p) => `${p.figure}/${p.part} ${(100 * p.yields[0]).toFixed(1)} %`).join(', ')}`);
  console.log(`  screenshot: ${path.resolve(args.screenshot)}`);
});
finish(failures, 'sweep browser check passed');
