// A benchmark, not a test: the time from a change of a control of the studio page (L, 20 values
// between 200 and 300 µH) to the redrawn plots, the time of the run in the worker, and, with
// --screenshot, a picture of the page. Prints the median and the worst.
//   node studio_redraw_bench.mjs --page vsi-studio.html [--screenshot OUT.png]
import { parseArgs, requireChromium, withPage } from './browser.mjs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const args = parseArgs('studio_redraw_bench', ['page']);
const chromiumPath = requireChromium('studio_redraw_bench');
const failures = [];
await withPage(chromiumPath, { width: 1300, height: 900 }, (m) => failures.push(m), async (page) => {
  await page.goto(pathToFileURL(path.resolve(args.page)).href, { waitUntil: 'load' });
  await page.waitForSelector('#figures-json', { state: 'attached', timeout: 120000 });
  await page.waitForFunction(() => window.vsiStudio.redraws.length >= 1);
  const times = [];
  for (let i = 0; i < 20; i++) {
    const t = await page.evaluate((L) => new Promise((done) => {
      window.vsiStudio.onRedraw = (ms) => done({ redraw: ms, run: window.vsiStudio.lastRunMs });
      window.vsiStudio.setField('filter', 'L', String(L));
    }), 200 + 5 * i);
    times.push(t);
  }
  const sorted = (k) => times.map((t) => t[k]).sort((a, b) => a - b);
  const median = (k) => sorted(k)[10].toFixed(1), worst = (k) => sorted(k)[19].toFixed(1);
  console.log(`change to redraw: median ${median('redraw')} ms, worst ${worst('redraw')} ms; run in the worker: median ${median('run')} ms`);
  if (args.screenshot) {
    await page.evaluate(() => window.vsiStudio.setField('filter', 'L', '250'));
    await page.waitForTimeout(1500);
    await page.screenshot({ path: args.screenshot });
  }
});
for (const f of failures) console.error(f);
process.exit(failures.length ? 1 : 0);
