// Loads a loop-analysis page from disk in headless chromium and checks it as
// a reader would see it: a pole map per operating point with its poles
// drawn, the spectral-radius map with stable and unstable cells, the
// boundary and the scenario's mark, a colour bar from stable blue to
// unstable red with its boundary at 1, the words "stable" and "unstable"
// inside their regions, the table holding the analysis's numbers, nothing
// fetched from the network and no console error. For a design page
// (the JSON has "design"), the poles of the present gains too, beside the
// designed ones.
//
//   node analysis_browser_check.mjs --page FILE.html --json ANALYSIS.json --screenshot OUT.png
//
// Exit codes: 0 passed, 1 failed, 77 no chromium on PATH (a failure under CI).
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { checkQuiet, finish, parseArgs, readInput, requireChromium, withPage } from './browser.mjs';

const args = parseArgs('analysis_browser_check', ['page', 'json', 'screenshot']);
const chromiumPath = requireChromium('analysis_browser_check');
const failures = [];
const fail = (msg) => failures.push(msg);
const analysis = readInput('analysis_browser_check', () => JSON.parse(fs.readFileSync(args.json, 'utf8')));

await withPage(chromiumPath, { width: 1300, height: 900 }, fail, async (page, seen) => {
  await page.goto(pathToFileURL(path.resolve(args.page)).href, { waitUntil: 'load' });
  await page.waitForFunction(() => window.vsiAnalysis && window.vsiAnalysis.ready, null, { timeout: 60000 });

  // Pixels of a colour (within a small distance) inside each plot's area.
  const ink = await page.evaluate(() => {
    const count = (u, rgb) => {
      const { left, top, width, height } = u.bbox;
      const img = u.ctx.getImageData(left, top, Math.max(1, width), Math.max(1, height)).data;
      let n = 0;
      for (let i = 0; i < img.length; i += 4) {
        if (Math.abs(img[i] - rgb[0]) + Math.abs(img[i + 1] - rgb[1]) + Math.abs(img[i + 2] - rgb[2]) < 40) n++;
      }
      return n;
    };
    const blueish = (u) => {
      const { left, top, width, height } = u.bbox;
      const img = u.ctx.getImageData(left, top, width, height).data;
      let stable = 0, unstable = 0;
      for (let i = 0; i < img.length; i += 4) {
        const [r, g, b] = [img[i], img[i + 1], img[i + 2]];
        if (b > r + 25) stable++;
        else if (r > b + 25 && r > g + 25) unstable++;
      }
      return { stable, unstable };
    };
    const A = window.vsiAnalysis;
    return {
      poles: A.plots.filter((p) => p.kind === 'poles').map((p) => ({
        id: p.id, n: p.poles, px: count(p.u, [192, 57, 43]), circle: count(p.u, [44, 62, 80]),
        reach: [p.u.scales.x.min, p.u.scales.x.max, p.u.scales.y.min, p.u.scales.y.max],
      })),
      map: A.plots.filter((p) => p.kind === 'map').map((p) => ({ mark: count(p.u, [230, 126, 0]), line: count(p.u, [0, 0, 0]), ...blueish(p.u) })),
      cells: A.cells,
      segments: A.boundarySegments,
      colourBar: (() => {
        const bar = document.getElementById('colour-bar');
        if (!bar || !A.colourBar) return null;
        const img = bar.getContext('2d').getImageData(8, 0, 22, bar.height).data;
        let blue = 0, red = 0;
        for (let i = 0; i < img.length; i += 4) {
          if (img[i + 2] > img[i] + 25) blue++;
          else if (img[i] > img[i + 2] + 25) red++;
        }
        return { ...A.colourBar, blue, red };
      })(),
      regions: A.regions,
      previous: A.plots.filter((p) => p.kind === 'poles').map((p) => ({ n: p.previous, px: count(p.u, [140, 149, 159]) })),
      radii: [...document.querySelectorAll('#points-table td[data-key="spectral_radius"]')].map((td) => Number(td.textContent)),
      errors: A.errors,
    };
  });

  const ops = analysis.operating_points;
  if (ink.poles.length !== ops.length) fail(`${ink.poles.length} pole maps for ${ops.length} operating points`);
  ink.poles.forEach((p, i) => {
    if (p.px < 40 * p.n) fail(`pole map ${p.id}: only ${p.px} pixels of poles`);
    if (p.circle < 200) fail(`pole map ${p.id}: the unit circle has ${p.circle} pixels`);
    // Every pole in view, those outside the unit circle too.
    const [x0, x1, y0, y1] = p.reach;
    if (!(x0 <= -1 && x1 >= 1 && y0 <= -1 && y1 >= 1)) fail(`pole map ${p.id} does not hold the unit circle: ${p.reach}`);
    for (const z of ops[i] ? ops[i].poles : []) {
      if (!(z.re > x0 && z.re < x1 && z.im > y0 && z.im < y1)) fail(`pole map ${p.id}: pole ${z.re}${z.im >= 0 ? '+' : ''}${z.im}j lies outside the plot ${p.reach}`);
    }
  });
  if (ink.map.length !== 1) fail('the spectral-radius map is missing');
  else {
    const m = ink.map[0];
    if (m.mark < 20) fail(`the scenario's mark has ${m.mark} pixels`);
    if (m.stable < 1000) fail(`the map shows ${m.stable} stable pixels`);
    if (m.unstable < 1000) fail(`the map shows ${m.unstable} unstable pixels`);
    if (m.line < 100) fail(`the stability boundary has ${m.line} pixels`);
  }
  const n = analysis.map ? analysis.map.L.length * analysis.map.C.length : null;
  if (ink.cells < 40000) fail(`the map drew ${ink.cells} cells, expected a few hundred each way`);
  if (ink.segments < 50) fail(`the boundary has ${ink.segments} segments`);
  ops.forEach((op, i) => {
    const shown = ink.radii[i];
    if (!(Math.abs(shown - op.spectral_radius) <= 1e-5 * Math.max(1, op.spectral_radius))) {
      fail(`operating point ${i}: the table shows spectral radius ${shown}, the analysis ${op.spectral_radius}`);
    }
  });
  const bar = ink.colourBar;
  if (!bar) fail('the map has no colour bar');
  else {
    if (bar.blue < 300 || bar.red < 300) fail(`the colour bar has ${bar.blue} blue and ${bar.red} red pixels`);
    if (bar.boundary !== 1 || !bar.ticks.includes(1)) fail(`the colour bar does not mark the boundary at 1: ${JSON.stringify(bar)}`);
  }
  for (const name of ['stable', 'unstable']) {
    if (ink.map.length && ink.map[0][name] > 1000 && !ink.regions[name]) fail(`the map does not write "${name}" into its region`);
  }
  if (analysis.design) {
    ink.previous.forEach((p, i) => {
      if (p.n !== 4 || p.px < 30 * p.n) fail(`pole map ${i}: the present gains' ${p.n} poles drew ${p.px} pixels`);
    });
    const intro = await page.evaluate(() => (document.getElementById('design-intro') || {}).textContent || '');
    const t = analysis.design.target;
    if (!intro.includes(String(analysis.gains.K1))) fail(`the design page does not give the designed gains: ${intro}`);
    if (t && !intro.includes(`${t.bandwidth_hz} Hz`)) fail(`the design page does not say its target: ${intro}`);
  }
  for (const e of ink.errors) fail(`page error: ${e}`);
  checkQuiet(seen, fail);
  await page.screenshot({ path: args.screenshot, fullPage: true });
  console.log(`page ${args.page}: ${ink.poles.length} pole maps (${ink.poles.map((p) => p.px).join(', ')} px of poles), ` +
    `${ink.cells} map cells, ${ink.segments} boundary segments, map pixels ${JSON.stringify(ink.map[0])}${n ? '' : ''}`);
  if (bar) console.log(`  colour bar 0–${bar.max}: ${bar.blue} blue, ${bar.red} red pixels; regions ${JSON.stringify(ink.regions)}`);
  console.log(`  screenshot: ${path.resolve(args.screenshot)}`);
});
finish(failures, 'analysis browser check passed');
