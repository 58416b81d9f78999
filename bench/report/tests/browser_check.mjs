// Loads a report page from disk in headless chromium and checks it the way
// a reader would see it: the verdict line first, then the waveforms, every
// plot drawn, a signal that stopped being finite still drawn up to there,
// the spectrum reaching past the switching sidebands, the loop model's
// responses with the bench's measured points, the figure table holding the
// run's numbers, zooming one time plot zooming all, gates resolving single
// carrier periods, nothing fetched from the network and no console error.
//
//   node browser_check.mjs --report FILE.html --json FIGURES.json
//        --screenshot OUT.png [--zoom-screenshot OUT.png]
//        [--verdict "RUN COMPLETED"|PASS|FAIL|"RUN FAILED"] [--non-finite SIGNAL]
// (the limits are checked whenever the figures have some)
//        [--loop-screenshot OUT.png]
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
  (figures.windows || []).forEach((_, i) => expected.push(`plot-spectrum-${i}`));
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

  // ---- the verdict line comes first, then the waveforms ---------------------
  const layout = await page.evaluate(() => {
    const top = (sel) => {
      const e = document.querySelector(sel);
      return e ? e.getBoundingClientRect().top + window.scrollY : null;
    };
    return {
      verdict: window.vsiReport.verdict,
      badge: (document.getElementById('verdict-badge') || {}).textContent,
      line: (document.getElementById('verdict-line') || {}).textContent,
      badgeColor: document.getElementById('verdict-badge') ? getComputedStyle(document.getElementById('verdict-badge')).backgroundColor : null,
      verdictTop: top('#verdict-line'),
      waveformsTop: top('#waveforms-section'),
      firstPlotTop: top('#plot-vc'),
      figuresTop: top('#figures-section'),
      scenarioTop: top('#scenario-section'),
    };
  });
  if (layout.verdictTop === null || layout.verdictTop > 200) fail(`the verdict line is not at the top: ${layout.verdictTop}`);
  if (!(layout.verdictTop < layout.waveformsTop && layout.firstPlotTop < layout.figuresTop && layout.figuresTop < layout.scenarioTop)) {
    fail(`the page is not verdict, waveforms, figures, scenario: ${JSON.stringify(layout)}`);
  }
  if (layout.firstPlotTop > 700) fail(`the first waveform starts ${layout.firstPlotTop} px down`);
  if (args.verdict && layout.badge !== args.verdict) fail(`verdict badge "${layout.badge}", expected "${args.verdict}"`);
  if (figures.failed) {
    if (layout.badge !== 'RUN FAILED') fail(`a failed run shows "${layout.badge}"`);
    if (layout.badgeColor !== 'rgb(207, 34, 46)') fail(`RUN FAILED is drawn in ${layout.badgeColor}, not red`);
    const nf = figures.non_finite || {};
    for (const sig of nf.signals || []) if (!layout.line.includes(sig)) fail(`the verdict line does not name ${sig}: ${layout.line}`);
    if (!layout.line.includes(String(Number(nf.from_s.toPrecision(7))))) fail(`the verdict line does not say when: ${layout.line}`);
  }
  for (const w of figures.warnings || []) if (!layout.line.includes('warning')) fail(`the verdict line does not count the warning "${w}"`);
  const scenarioShown = await page.evaluate(() => document.getElementById('scenario').textContent.length);
  if (scenarioShown === 0) fail('the scenario text is not shown');

  // ---- the limits: each in the verdict line, and as lines on its plot --------------
  const limits = figures.limits || [];
  if (limits.length) {
    const shown = await page.evaluate(() => [...document.querySelectorAll('#verdict-line .limit')].map((e) => [e.dataset.figure, e.classList.contains('bad')]));
    for (const l of limits) {
      const s = shown.find(([f]) => f === l.figure);
      if (!s) fail(`the verdict line does not show the limit on ${l.figure}`);
      else if (s[1] !== !l.pass) fail(`the verdict line shows the limit on ${l.figure} as ${s[1] ? 'failed' : 'met'}`);
    }
    const want = figures.failed ? 'RUN FAILED' : limits.some((l) => !l.pass) ? 'FAIL' : 'PASS';
    if (layout.badge !== want) fail(`verdict badge "${layout.badge}" for limits that give ${want}`);
    const PLOT_OF = { peak_il_a: 'plot-il', peak_vc_v: 'plot-vc', amplitude_error_pct: 'plot-response-gain', phase_deg: 'plot-response-phase' };
    const lines = await page.evaluate(() => window.vsiReport.limitLines.map((l) => {
      const p = window.vsiReport.plots.find((q) => q.id === l.plot);
      const u = p.u;
      const y = Math.round(u.valToPos(l.value, 'y', true));
      const row = u.ctx.getImageData(u.bbox.left, y, u.bbox.width, 1).data;
      let ink = 0;
      for (let i = 0; i < row.length; i += 4) {
        const [r, g, b] = [row[i], row[i + 1], row[i + 2]];
        if ((r > 150 && g < 80 && b < 80) || (g > 100 && r < 60 && b < 90)) ink++;
      }
      return { ...l, ink: ink / u.bbox.width };
    }));
    for (const l of limits) {
      const m = /^e(\d+)\.(peak_deviation_pct|recovery_s|settling_s)$/.exec(l.figure);
      const plot = m ? `plot-step-${m[1]}` : PLOT_OF[l.key.replace(/^[we]\d+\./, '')];
      if (!plot) continue;
      if (!lines.some((q) => q.plot === plot)) fail(`the limit on ${l.figure} is not drawn on ${plot}`);
    }
    for (const q of lines.filter((q) => q.plot === 'plot-il' || q.plot === 'plot-vc')) {
      if (q.ink < 0.3) fail(`the limit line "${q.label}" on ${q.plot} covers ${(100 * q.ink).toFixed(0)} % of its width`);
    }
    console.log(`  limits: ${limits.length} in the verdict line; lines ${lines.map((q) => `${q.plot} ${q.label}`).join('; ')}`);
  }

  // ---- a signal that stopped being finite: its finite part drawn, its axis ticked --
  if (args['non-finite']) {
    const nf = await page.evaluate((key) => {
      const t = window.vsiReport.nonFinite.find((q) => q.key === key);
      if (!t) return null;
      const p = window.vsiReport.plots.find((q) => q.id === t.plot);
      const u = p.u;
      const stroke = p.series.find((q) => q.key === key).stroke;
      const [r0, g0, b0] = [1, 3, 5].map((i) => parseInt(stroke.slice(i, i + 2), 16));
      const canvas = document.querySelector(`#${t.plot} canvas`);
      const { left, top, height } = u.bbox;
      const x = u.valToPos(t.from, 'x', true);
      const img = canvas.getContext('2d').getImageData(left, top, Math.max(1, Math.floor(x - left) - 2), height).data;
      let before = 0;
      for (let i = 0; i < img.length; i += 4) {
        if (Math.abs(img[i] - r0) + Math.abs(img[i + 1] - g0) + Math.abs(img[i + 2] - b0) < 60) before++;
      }
      const axis = u.axes[1];
      return { ...t, before, ticks: (axis._values || []).filter((v) => v !== null && v !== '').length, title: p.title };
    }, args['non-finite']);
    if (!nf) fail(`no plot marks where ${args['non-finite']} stopped being finite`);
    else {
      if (nf.before < 200) fail(`${args['non-finite']} drew only ${nf.before} pixels before it stopped being finite`);
      if (nf.ticks < 2) fail(`the axis of ${args['non-finite']} has ${nf.ticks} tick labels`);
      if (figures.non_finite && Math.abs(nf.from - figures.non_finite.from_s) > 2e-3) fail(`${args['non-finite']} marked at ${nf.from} s, the run failed at ${figures.non_finite.from_s} s`);
      console.log(`  ${nf.key} not finite from ${nf.from} s in ${nf.plot}: ${nf.before} px before, ${nf.ticks} tick labels, axis ${nf.runaway.join(', ') || 'linear'}`);
    }
  }

  // ---- the spectrum reaches past the switching sidebands --------------------------
  const spectra = await page.evaluate(() => window.vsiReport.spectra);
  for (const sp of spectra) {
    if (sp.fs_hz > 0 && !(sp.full && sp.reach_hz >= 2.5 * sp.fs_hz)) fail(`spectrum ${sp.id} reaches ${sp.reach_hz} Hz, fs is ${sp.fs_hz} Hz`);
    if (sp.fs_hz > 0 && !sp.labels.some((l) => /fc/.test(l))) fail(`spectrum ${sp.id} labels no sideband: ${sp.labels}`);
  }

  // ---- the loop model's responses, with the bench's measured points ------------------
  const loop = await page.evaluate(() => {
    const L = window.vsiReport.loop;
    const marks = (id) => {
      const p = window.vsiReport.plots.find((q) => q.id === id);
      return p ? (p.u.vsiMarks || []).length : null;
    };
    return { ...L, gainMarks: marks('plot-response-gain'), phaseMarks: marks('plot-response-phase'), impedance: !!window.vsiReport.plots.find((q) => q.id === 'plot-impedance-mag') };
  });
  if (args.verdict) {
    // A bench run (not the fixture): the model has a response for it.
    const finiteWindows = (figures.windows || []).filter((w) => Number.isFinite(w.amplitude_error_pct) && Number.isFinite(w.phase_deg)).length;
    if (!loop.responses) fail('the page has no frequency response from the loop model');
    if (!loop.impedance) fail('the page has no output impedance plot');
    if (!figures.failed && (loop.gainMarks !== finiteWindows || loop.phaseMarks !== finiteWindows)) {
      fail(`${loop.gainMarks} gain and ${loop.phaseMarks} phase marks for ${finiteWindows} measured windows`);
    }
    const events = Math.min(12, (figures.events || []).length);
    if (loop.steps.length !== events) fail(`${loop.steps.length} step-response plots for ${events} events`);
    for (const st of loop.steps) if (!st.bench_trace) fail(`step plot ${st.id} has no measured trace of the bench`);
    if (args['loop-screenshot']) await page.locator('#loop-section').screenshot({ path: args['loop-screenshot'] });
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
    // (A run that failed holds its gates still from then on.)
    if (!figures.failed && Math.max(...carrier.edges) < 3) fail(`zoomed on an event, the gates show ${carrier.edges} rising edges`);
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
  console.log(`  verdict: ${layout.line}`);
  for (const sp of spectra) console.log(`  ${sp.id}: ${sp.bins} bins to ${sp.reach_hz} Hz (fs ${sp.fs_hz} Hz), labels ${sp.labels.join(' ')}`);
  if (loop.responses) console.log(`  loop model: ${loop.responses} operating points, ${loop.gainMarks} measured marks, ${loop.steps.map((q) => `model ${q.model_peak_pct === null ? '∞' : q.model_peak_pct.toFixed(3)} % / bench ${q.bench_peak_pct} %`).join('; ')}`);
  if (carrier) {
    console.log(`  zoomed to ${carrier.min.toFixed(6)}–${carrier.max.toFixed(6)} s: ${carrier.points} points, rising edges PWM1 ${carrier.edges[0]}, PWM2 ${carrier.edges[1]}`);
  }
  console.log(`  screenshot: ${path.resolve(args.screenshot)}`);
});

finish(failures, 'browser check passed');
