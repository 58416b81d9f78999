// Builds the vsibench sweep page from the JSON block #vsi-data: plots of
// each figure against the sweep (uPlot for lines and histograms, a canvas
// per heat map) and the table of every point's ensemble statistics.
// window.vsiSweep tells a checker when the page is done (ready), what it
// drew (plots) and what went wrong (errors).
'use strict';

(function () {
  const { byId, el, fmtNum, acrossLine, markerLine } = window.vsiPage;
  const page = window.vsiPage.checker('vsiSweep', { ready: false, mode: null, plots: [], errors: [], tableCells: 0 });

  const D = window.vsiPage.readData();
  // Values of swept keys with an SI prefix: 233.3µ, 10k.
  const fmtSI = (v) => {
    if (typeof v !== 'number' || v === 0 || !Number.isFinite(v)) return fmtNum(v);
    const prefixes = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, 'µ'], [1e-9, 'n']];
    const a = Math.abs(v);
    for (const [f, p] of prefixes) if (a >= f * 0.9999999) return String(Number((v / f).toPrecision(4))) + p;
    return fmtNum(v);
  };

  // ---- names -------------------------------------------------------------
  // The figures' labels, from the bench's table of figures (the page's data).
  const KNOWN = D.known_figures || { window: [], event: [], run: [] };
  const FIGURE_LABELS = Object.fromEntries(
    [...KNOWN.window, ...KNOWN.event, ...KNOWN.run].map((f) => [f.key, f.label]));
  const KEY_UNITS = {
    'run.duration': 's', 'run.dt': 's', 'reference.amplitude': 'V', 'reference.frequency': 'Hz',
    'inverter.vdc': 'V', 'inverter.fs': 'Hz', 'filter.L': 'H', 'filter.rL': 'Ω', 'filter.C': 'F', 'load.R': 'Ω',
  };
  const keyLabel = (k) => (KEY_UNITS[k] ? `${k} [${KEY_UNITS[k]}]` : k);
  const events = D.sweep.base.events;
  const figureTitle = (name) => {
    const m = /^([we])(\d+)\.(.+)$/.exec(name);
    if (!m) return FIGURE_LABELS[name] || name;
    const i = Number(m[2]);
    const what = FIGURE_LABELS[m[3]] || m[3];
    if (m[1] === 'e') {
      const ev = events[i];
      return `${what}, event ${i}` + (ev ? ` (${ev.kind} → ${ev.value} at ${ev.time} s)` : '');
    }
    const where = i < events.length ? `before the event at ${events[i].time} s` : 'before the end';
    return `${what}, window ${i} (${where})`;
  };

  // ---- header --------------------------------------------------------------
  const S = D.sweep;
  const info = [
    ['runs', String(S.runs)],
    ['points', String(S.points)],
    ['ensemble members', String(D.members)],
    ['tolerance samples', String(D.samples)],
    ['failed runs', String(D.failed)],
    ['engine', D.engine],
    ['block', D.library],
    ['fingerprint', D.fingerprint],
  ];
  for (const [k, v] of info) {
    const d = el('div');
    d.append(el('dt', {}, k), el('dd', {}, v));
    byId('run-info').append(d);
  }
  // The answer first: the yield with its interval, the failed runs, and which limit failed how
  // often, as the command line prints it.
  const pct1 = (f) => (f === null || f === undefined ? '—' : `${(100 * f).toFixed(1)} %`);
  page.yieldLine = null;
  if (D.yield) {
    const y = D.yield;
    const line = byId('yield-line');
    line.append(el('span', { class: 'badge ' + (y.passed === y.runs ? 'pass' : 'fail'), id: 'yield-badge' }, `yield ${pct1(y.fraction)}`));
    const text = `${y.passed} of ${y.runs} runs pass every limit, ${pct1(y.fraction)} (95 % Wilson interval ${pct1(y.low)} .. ${pct1(y.high)})` +
      (D.failed > 0 ? `; ${D.failed} run${D.failed > 1 ? 's' : ''} failed (lost control, not finite or could not finish)` : '');
    line.append(el('span', { id: 'yield-text' }, ' ' + text));
    const fails = Object.entries(D.limit_failures || {}).filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]);
    const list = el('ul', { id: 'limit-failures' });
    for (const [k, n] of fails) list.append(el('li', {}, `${k}: failed by ${n} run${n > 1 ? 's' : ''}`));
    if (fails.length === 0) list.append(el('li', {}, 'no limit check failed'));
    line.append(list);
    page.yieldLine = { text, failures: Object.fromEntries(fails) };
  }
  if (D.failed > 0) {
    byId('warnings').append(el('li', { class: 'warn' }, `${D.failed} of ${S.runs} runs failed; they are marked in the plots and left out of the statistics.`));
  }
  byId('sweep-file').textContent = D.sweep_file;
  byId('footer').textContent = 'vsibench sweep page: opens from disk, fetches nothing; lines and histograms drawn with uPlot, heat maps on a canvas.';

  // ---- statistics per point --------------------------------------------------
  const P = D.points;
  const nPoints = P.grid.length;
  const figures = D.figures;
  const axes = S.axes;

  const cards = [];
  const card = (id, name, title) => {
    const c = el('div', { class: 'plot-card', id: `card-${id}`, 'data-figure': name });
    c.append(el('h3', {}, title));
    byId('plots').append(c);
    cards.push(c);
    return c;
  };
  const W = 440, H = 300;
  const shortName = (name) => name.replace(/^[we]\d+\./, '');
  // The y axis's label: the figure's unit only (the card's title names it),
  // so that it stays short.
  const yLabel = (name) => {
    const full = FIGURE_LABELS[shortName(name)] || shortName(name);
    const m = /\[([^\]]+)\]$/.exec(full);
    return m ? `[${m[1]}]` : full.length > 24 ? '' : full;
  };
  // An axis wide enough for its longest tick label, so the label beside it
  // never overlaps the ticks.
  const fitSize = (u, values, axisIdx, cycleNum) => {
    const axis = u.axes[axisIdx];
    if (cycleNum > 1) return axis._size;
    let size = 14 + 8;
    const longest = (values || []).reduce((a, v) => (v !== null && String(v).length > a.length ? String(v) : a), '');
    if (longest) {
      u.ctx.font = axis.font[0];
      size += u.ctx.measureText(longest).width / devicePixelRatio;
    }
    return Math.ceil(size);
  };
  // The base scenario's value of a swept key (null for an event's value).
  const baseValue = (key) => {
    const v = S.base ? S.base[key] : undefined;
    return v === undefined ? null : v;
  };

  // Limits of the base scenario, as figure columns: a limit on "thd_pct"
  // applies to every window's column, "w1.thd_pct" to one, "peak_il_a" to
  // its own; a band compares |value|.
  const LIMITS = (D.limits || (S.base && S.base.limits) || []).map((l) => ({ ...l }));
  const limitsOfColumn = (col) => LIMITS.filter((l) => {
    const fig = l.figure || l.key;
    if (fig === col || l.key === col) return true;
    const m = /^([we])(\d+)\.(.+)$/.exec(col);
    if (!m) return (fig === 'unk_range' || l.key === 'unk_range') && /^unk_(min|max)$/.test(col);
    const kk = /^([we])(\d+)\.(.+)$/.exec(l.key || '');
    if (kk) return kk[1] === m[1] && kk[2] === m[2] && kk[3] === m[3];
    return fig === m[3] || l.key === m[3];
  });
  const within = (l, v) => (l.bound === 'band' ? Math.abs(v) <= l.limit : v <= l.limit);
  const drawLimits = (u, lines, scaleKey = 'y') => {
    const { ctx } = u;
    ctx.save();
    ctx.strokeStyle = ctx.fillStyle = '#cf222e';
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.setLineDash([7 * devicePixelRatio, 4 * devicePixelRatio]);
    ctx.font = `${11 * devicePixelRatio}px sans-serif`;
    for (const l of lines) {
      for (const v of l.bound === 'band' ? [l.limit, -l.limit] : [l.limit]) acrossLine(u, v, scaleKey, `limit ${fmtNum(l.limit)}`);
    }
    ctx.restore();
  };

  // A y scale that takes in the limit lines as well as the data, with a margin.
  const rangeWithLimits = (lines) => {
    const top = Math.max(...lines.map((l) => l.limit)), bottom = Math.min(...lines.map((l) => (l.bound === 'band' ? -l.limit : l.limit)));
    return (u, mn, mx) => {
      const a = Math.min(mn, bottom), b = Math.max(mx, top), pad = (b - a) * 0.06 || 1;
      return [a - pad, b + pad];
    };
  };

  // The scale of a plot of many runs from their bulk: the quartiles ± 3 interquartile ranges
  // (within the values' own extent), so that one runaway run does not squash the rest; the
  // runs beyond it are drawn at its edge and counted.
  const bulkRange = (values) => {
    const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
    if (v.length === 0) return { lo: 0, hi: 1, below: 0, above: 0 };
    const q = (f) => {
      const at = f * (v.length - 1), i = Math.floor(at), r = at - i;
      return i + 1 < v.length ? v[i] + r * (v[i + 1] - v[i]) : v[i];
    };
    const q1 = q(0.25), q3 = q(0.75), iqr = q3 - q1;
    const spread = iqr > 0 ? 3 * iqr : (Math.abs(q1) > 0 ? 0.05 * Math.abs(q1) : 1);
    const lo = Math.max(v[0], q1 - spread), hi = Math.min(v[v.length - 1], q3 + spread);
    return { lo, hi, below: v.filter((x) => x < lo).length, above: v.filter((x) => x > hi).length };
  };
  // The count of runs beyond a clipped scale, written at that edge in red with an arrow.
  const drawBeyond = (u, bulk, axis) => {
    const { ctx } = u;
    const { left, top, width, height } = u.bbox;
    ctx.save();
    ctx.fillStyle = '#cf222e';
    ctx.font = `bold ${11 * devicePixelRatio}px sans-serif`;
    const pad = 4 * devicePixelRatio;
    if (axis === 'x') {
      if (bulk.below > 0) ctx.fillText(`◀ ${bulk.below} beyond`, left + pad, top + 14 * devicePixelRatio);
      if (bulk.above > 0) {
        const t = `${bulk.above} beyond ▶`;
        ctx.fillText(t, left + width - ctx.measureText(t).width - pad, top + 14 * devicePixelRatio);
      }
    } else {
      if (bulk.above > 0) ctx.fillText(`▲ ${bulk.above} beyond`, left + pad, top + 12 * devicePixelRatio);
      if (bulk.below > 0) ctx.fillText(`▼ ${bulk.below} beyond`, left + pad, top + height - pad);
    }
    ctx.restore();
  };

  // One axis: median with the min–max band against the axis. A value
  // "open" (an open circuit on load.R) is a category of its own, drawn to
  // the right of the numbers past a break in the axis.
  const axisPlot = (name, idx) => {
    const ax = axes[0];
    const numeric = ax.values.filter((v) => v !== 'open');
    const hasOpen = numeric.length < ax.values.length;
    const log = ax.scale === 'log' || (ax.scale === 'list' && numeric.length > 1 && numeric.every((v) => v > 0) &&
      Math.max(...numeric) / Math.min(...numeric) > 20);
    const nMin = Math.min(...numeric), nMax = Math.max(...numeric);
    // Where "open" sits: one eighth of the axis (or a step when there is
    // only one number) beyond the largest value.
    const openX = !hasOpen ? null : numeric.length === 0 ? 1
      : log ? nMax * Math.pow(nMax > nMin ? nMax / nMin : 10, 0.18) : nMax + (nMax > nMin ? 0.18 * (nMax - nMin) : Math.abs(nMax) * 0.5 || 1);
    const xs = [], med = [], lo = [], hi = [], failedX = [];
    for (let p = 0; p < nPoints; p++) {
      const x = ax.values[P.grid[p]];
      xs.push(x === 'open' ? openX : x);
      med.push(P.median[name][p]);
      lo.push(P.min[name][p]);
      hi.push(P.max[name][p]);
      if (P.failed[p] > 0) failedX.push(p);
    }
    const id = `plot-${idx}`;
    const holder = card(id, name, figureTitle(name));
    const failedMarks = [];
    const base = baseValue(ax.key);
    const baseX = base === 'open' ? openX : typeof base === 'number' ? base : null;
    const limits = limitsOfColumn(name);
    const tickText = (v) => (v === null || v === undefined ? '' : hasOpen && Math.abs(v - openX) <= 1e-9 * Math.abs(openX) ? 'open' : fmtSI(v));
    const opts = {
      width: W,
      height: H,
      scales: { x: { time: false, distr: log ? 3 : 1 } },
      axes: [
        { label: keyLabel(ax.key), values: (u, vals) => vals.map(tickText), size: 44 },
        { label: yLabel(name), size: fitSize, labelSize: 18, labelGap: 2 },
      ],
      series: [
        {},
        { label: 'max', stroke: '#9ecae1', width: 1 },
        { label: 'median', stroke: '#1f77b4', width: 2, points: { show: true, size: 7 } },
        { label: 'min', stroke: '#9ecae1', width: 1 },
      ],
      bands: [{ series: [1, 3], fill: 'rgba(31,119,180,0.18)' }],
      hooks: {
        draw: [
          (u) => {
            const ctx = u.ctx;
            ctx.save();
            // The break between the numbers and "open".
            if (hasOpen && numeric.length) {
              const xb = Math.round((u.valToPos(nMax, 'x', true) + u.valToPos(openX, 'x', true)) / 2) + 0.5;
              ctx.strokeStyle = '#8c959f';
              ctx.lineWidth = devicePixelRatio;
              ctx.setLineDash([2 * devicePixelRatio, 3 * devicePixelRatio]);
              ctx.beginPath();
              ctx.moveTo(xb, u.bbox.top);
              ctx.lineTo(xb, u.bbox.top + u.bbox.height);
              ctx.stroke();
              ctx.setLineDash([]);
            }
            // The base scenario's value of the swept key.
            if (baseX !== null) markerLine(u, baseX, 'base');
            drawLimits(u, limits);
            ctx.strokeStyle = '#d62728';
            ctx.lineWidth = 2;
            const y = u.bbox.top + u.bbox.height - 8;
            failedMarks.length = 0;
            for (const p of failedX) {
              if (xs[p] === null) continue;
              const x = u.valToPos(xs[p], 'x', true);
              ctx.beginPath();
              ctx.moveTo(x - 5, y - 5);
              ctx.lineTo(x + 5, y + 5);
              ctx.moveTo(x + 5, y - 5);
              ctx.lineTo(x - 5, y + 5);
              ctx.stroke();
              failedMarks.push(p);
            }
            ctx.restore();
          },
        ],
      },
    };
    if (limits.length) opts.scales.y = { range: rangeWithLimits(limits) };
    const order = xs.map((_, i) => i).filter((i) => xs[i] !== null).sort((a, b) => xs[a] - xs[b]);
    // The x range is the axis's own: no padding out to whole decades.
    const x0 = xs[order[0]], x1 = xs[order[order.length - 1]];
    const pad = log ? Math.pow(x1 / x0 || 10, 0.04) : (x1 - x0) * 0.04;
    if (order.length > 1 && x1 > x0) opts.scales.x.range = () => (log ? [x0 / pad, x1 * pad] : [x0 - pad, x1 + pad]);
    else if (order.length === 1) opts.scales.x.range = () => (log ? [x0 / 2, x0 * 2] : [x0 - 1, x0 + 1]);
    // Ticks at the swept values themselves when there are few of them, each
    // labelled (a log axis would label only some of them by default); "open"
    // always has its tick.
    const ticks = order.map((i) => xs[i]).filter((v, k, a) => a.indexOf(v) === k);
    if (ticks.length <= 12) {
      opts.axes[0].splits = () => ticks;
      opts.axes[0].filter = (u, splits) => splits;
    } else if (hasOpen) {
      opts.axes[0].splits = (u, ai, min, max, incr) => {
        const out = [];
        if (log) {
          for (let e = Math.floor(Math.log10(min)); e <= Math.ceil(Math.log10(nMax)); e++) {
            for (const m of [1, 2, 5]) if (m * 10 ** e >= min && m * 10 ** e <= nMax) out.push(m * 10 ** e);
          }
        } else {
          for (let v = Math.ceil(min / incr) * incr; v <= nMax; v += incr) out.push(v);
        }
        return out.concat([openX]);
      };
      opts.axes[0].filter = (u, splits) => splits;
    }
    // The line does not join the numbers to "open".
    const rows = order.map((i) => [xs[i], hi[i], med[i], lo[i]]);
    const firstOpen = rows.findIndex((r) => hasOpen && r[0] === openX);
    if (firstOpen > 0) rows.splice(firstOpen, 0, [(rows[firstOpen - 1][0] + openX) / 2, null, null, null]);
    const data = [0, 1, 2, 3].map((k) => rows.map((r) => r[k]));
    const u = new uPlot(opts, data, holder);
    page.plots.push({ id, figure: name, kind: 'axis', u, failedMarks, series: [{ key: 'median', stroke: '#1f77b4' }],
      openX, base: baseX, limits: limits.length, categories: ticks.length });
  };

  // Two axes: a heat map of the median, first axis across, second up.
  const VIRIDIS = ['#440154', '#482878', '#3e4989', '#31688e', '#26828e', '#1f9e89', '#35b779', '#6ece58', '#b5de2b', '#fde725'];
  const hexRgb = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const colorAt = (f) => {
    const x = Math.min(1, Math.max(0, f)) * (VIRIDIS.length - 1);
    const i = Math.min(VIRIDIS.length - 2, Math.floor(x));
    const a = hexRgb(VIRIDIS[i]), b = hexRgb(VIRIDIS[i + 1]);
    const t = x - i;
    return `rgb(${a.map((v, k) => Math.round(v + (b[k] - v) * t)).join(',')})`;
  };
  // The colour range of a heat map's values: the points within Tukey's
  // outer fences (quartiles ± 3 interquartile ranges), so a few outliers
  // (points on the edge of stability) do not wash out the rest; clippedLow
  // and clippedHigh say that values lie beyond its ends.
  const colourRange = (values) => {
    const finite = values.filter((v) => v !== null).sort((a, b) => a - b);
    const quantile = (q) => finite[Math.min(finite.length - 1, Math.max(0, Math.round(q * (finite.length - 1))))];
    let vmin = Infinity, vmax = -Infinity;
    if (finite.length) {
      const q1 = quantile(0.25), q3 = quantile(0.75), iqr = q3 - q1;
      vmin = Math.max(finite[0], q1 - 3 * iqr);
      vmax = Math.min(finite[finite.length - 1], q3 + 3 * iqr);
      if (!(vmax > vmin)) [vmin, vmax] = [finite[0], finite[finite.length - 1]];
    }
    const clippedLow = finite.length > 0 && finite[0] < vmin, clippedHigh = finite.length > 0 && finite[finite.length - 1] > vmax;
    return { vmin, vmax, clippedLow, clippedHigh };
  };
  // The grid of a heat map on its canvas: the two axes, the plot's place
  // and each cell's size, and the point of each grid index.
  const heatGrid = () => {
    const [ax, ay] = axes;
    const nx = ax.values.length, ny = ay.values.length;
    const left = 70, top = 8, pw = W - 50, ph = H - 40;
    const cell = new Map();  // grid index → point
    for (let p = 0; p < nPoints; p++) if (!cell.has(P.grid[p])) cell.set(P.grid[p], p);
    return { ax, ay, nx, ny, left, top, pw, ph, cw: pw / nx, ch: ph / ny, cell };
  };
  // Each cell in its colour (grey without a value), a black ring on points
  // the loop model predicts unstable, a red cross on points with failed runs.
  const drawCells = (ctx, g, values, colour, range) => {
    const { nx, ny, left, top, cw, ch } = g;
    const span = range.vmax > range.vmin ? range.vmax - range.vmin : 1;
    const drawn = { cells: 0, boxes: [], failedMarks: 0, unstableMarks: 0 };  // boxes: each cell's point and place
    for (let i = 0; i < nx; i++) {
      for (let j = 0; j < ny; j++) {
        const p = g.cell.get(i * ny + j);
        const v = p === undefined ? null : values[p];
        const x = left + i * cw, y = top + (ny - 1 - j) * ch;
        ctx.fillStyle = v === null ? '#d0d7de' : colour((v - range.vmin) / span);
        ctx.fillRect(x, y, Math.ceil(cw), Math.ceil(ch));
        drawn.cells++;
        if (p === undefined) continue;
        drawn.boxes.push({ point: p, x, y, w: cw, h: ch });
        if (P.unstable[p] > 0) {
          ctx.strokeStyle = '#000';
          ctx.lineWidth = 1.5;
          ctx.beginPath();
          ctx.arc(x + cw / 2, y + ch / 2, Math.max(2, Math.min(cw, ch) / 5), 0, 2 * Math.PI);
          ctx.stroke();
          drawn.unstableMarks++;
        }
        if (P.failed[p] > 0) {
          ctx.strokeStyle = '#d62728';
          ctx.lineWidth = Math.max(1, Math.min(3, Math.min(cw, ch) / 8));
          ctx.beginPath();
          ctx.moveTo(x + 2, y + 2);
          ctx.lineTo(x + cw - 2, y + ch - 2);
          ctx.moveTo(x + cw - 2, y + 2);
          ctx.lineTo(x + 2, y + ch - 2);
          ctx.stroke();
          drawn.failedMarks++;
        }
      }
    }
    return drawn;
  };
  // Axes: a few value labels along each, and the keys' names.
  const drawHeatAxes = (ctx, g) => {
    const { ax, ay, nx, ny, left, top, pw, ph, cw, ch } = g;
    ctx.fillStyle = '#1b1f24';
    ctx.font = '11px sans-serif';
    const ticks = (n) => {
      const k = Math.min(n, 6);
      const out = [];
      for (let t = 0; t < k; t++) out.push(k === 1 ? 0 : Math.round((t * (n - 1)) / (k - 1)));
      return [...new Set(out)];
    };
    ctx.textAlign = 'center';
    for (const i of ticks(nx)) ctx.fillText(fmtSI(ax.values[i]), left + (i + 0.5) * cw, top + ph + 14);
    ctx.fillText(keyLabel(ax.key), left + pw / 2, top + ph + 30);
    ctx.textAlign = 'right';
    for (const j of ticks(ny)) ctx.fillText(fmtSI(ay.values[j]), left - 4, top + (ny - 1 - j + 0.5) * ch + 4);
    ctx.save();
    ctx.translate(12, top + ph / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText(keyLabel(ay.key), 0, 0);
    ctx.restore();
  };
  // Where value v falls along an axis of swept values, as a fractional
  // index (between values on the axis's own scale, linear or log; half a
  // cell beyond either end when outside); null for no value.
  const fracIndex = (axis, v) => {
    const vals = axis.values;
    if (v === null || v === undefined) return null;
    const exact = vals.indexOf(v);
    if (exact >= 0) return exact;
    if (typeof v !== 'number') return null;
    const num = vals.map((q, k) => [q, k]).filter(([q]) => typeof q === 'number');
    const lg = axis.scale === 'log';
    const f = (q) => (lg ? Math.log(q) : q);
    for (let k = 0; k + 1 < num.length; k++) {
      const [a, ia] = num[k], [b, ib] = num[k + 1];
      if ((v - a) * (v - b) <= 0 && a !== b) return ia + ((ib - ia) * (f(v) - f(a))) / (f(b) - f(a));
    }
    return v < num[0][0] ? -0.5 : num[num.length - 1][1] + 0.5;
  };
  // The base scenario's point: a white ring with a cross, at its place
  // between the swept values (or on the edge when outside); null where the
  // base has no value on an axis.
  const drawBaseMark = (ctx, g) => {
    const { ax, ay, nx, ny, left, top, cw, ch } = g;
    const bi = fracIndex(ax, baseValue(ax.key)), bj = fracIndex(ay, baseValue(ay.key));
    if (bi === null || bj === null) return null;
    const cx = left + (Math.min(nx - 0.5, Math.max(-0.5, bi)) + 0.5) * cw;
    const cy = top + (ny - 1 - Math.min(ny - 0.5, Math.max(-0.5, bj)) + 0.5) * ch;
    const r = 7;
    ctx.lineWidth = 4;
    ctx.strokeStyle = '#fff';
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, 2 * Math.PI);
    ctx.moveTo(cx - r - 4, cy); ctx.lineTo(cx + r + 4, cy); ctx.moveTo(cx, cy - r - 4); ctx.lineTo(cx, cy + r + 4);
    ctx.stroke();
    ctx.lineWidth = 2;
    ctx.strokeStyle = '#e36209';
    ctx.stroke();
    ctx.font = 'bold 11px sans-serif';
    ctx.textAlign = 'left';
    ctx.fillStyle = '#fff';
    ctx.fillText('base', cx + r + 5, cy - r);
    ctx.fillStyle = '#1b1f24';
    ctx.font = '11px sans-serif';
    return { x: cx, y: cy, i: bi, j: bj };
  };
  // The colour bar right of the cells, with its range (≥ and ≤ where
  // values lie beyond its ends).
  const drawColourBar = (ctx, g, colour, range) => {
    const { left, top, pw, ph } = g;
    const bx = left + pw + 12;
    for (let k = 0; k < ph; k++) {
      ctx.fillStyle = colour(1 - k / ph);
      ctx.fillRect(bx, top + k, 14, 1);
    }
    ctx.fillStyle = '#1b1f24';
    ctx.textAlign = 'left';
    ctx.fillText((range.clippedHigh ? '≥ ' : '') + fmtNum(range.vmax === -Infinity ? null : range.vmax), bx + 18, top + 8);
    ctx.fillText((range.clippedLow ? '≤ ' : '') + fmtNum(range.vmin === Infinity ? null : range.vmin), bx + 18, top + ph);
  };
  // The hover text of the cell under the pointer: its swept values and
  // what textOf(point) says of it.
  const hoverTip = (canvas, tip, g, textOf) => {
    const { ax, ay, nx, ny, left, top, cw, ch } = g;
    canvas.addEventListener('mousemove', (e) => {
      const r = canvas.getBoundingClientRect();
      const i = Math.floor((e.clientX - r.left - left) / cw);
      const j = ny - 1 - Math.floor((e.clientY - r.top - top) / ch);
      const p = i >= 0 && i < nx && j >= 0 && j < ny ? g.cell.get(i * ny + j) : undefined;
      if (p === undefined) {
        tip.style.display = 'none';
        return;
      }
      tip.textContent = `${ax.key} = ${fmtSI(ax.values[i])}, ${ay.key} = ${fmtSI(ay.values[j])}: ` + textOf(p) +
        (P.unstable[p] > 0 ? ', predicted unstable' : '');
      tip.style.left = `${e.clientX - r.left + 12}px`;
      tip.style.top = `${e.clientY - r.top + 12}px`;
      tip.style.display = 'block';
    });
    canvas.addEventListener('mouseleave', () => (tip.style.display = 'none'));
  };
  // A heat map of a figure's medians over the two swept keys; opt (the
  // pass/fail map): a fixed colour range, its own colours, title and hover
  // text, and values from P.yield in place of a figure's medians.
  const heatMap = (name, idx, opt = null) => {
    const values = opt ? P.yield : P.median[name];
    const id = `plot-${idx}`;
    const holder = card(id, name, opt ? opt.title : figureTitle(name));
    const box = el('div', { class: 'heatmap', id });
    holder.append(box);
    const canvas = el('canvas', { width: W + 110, height: H + 40 });
    box.append(canvas);
    const tip = el('div', { class: 'heat-tip' });
    box.append(tip);
    const ctx = canvas.getContext('2d');
    const g = heatGrid();
    const range = opt ? { vmin: opt.range[0], vmax: opt.range[1], clippedLow: false, clippedHigh: false } : colourRange(values);
    const colour = opt ? opt.color : colorAt;
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    const drawn = drawCells(ctx, g, values, colour, range);
    drawHeatAxes(ctx, g);
    const base = drawBaseMark(ctx, g);
    drawColourBar(ctx, g, colour, range);
    hoverTip(canvas, tip, g, opt ? opt.tip : (p) =>
      `${fmtNum(P.median[name][p])} (${fmtNum(P.min[name][p])} … ${fmtNum(P.max[name][p])})` +
      (P.failed[p] > 0 ? `, ${P.failed[p]} failed` : ''));
    page.plots.push({ id, figure: name, kind: opt ? 'yield-map' : 'heatmap', ...drawn, range: [range.vmin, range.vmax], base });
  };

  // Tolerance study or a single point's ensemble: a histogram of each figure
  // over every run that did not fail.
  const histogram = (name, idx) => {
    const all = D.runs.figures[name].filter((x, i) => x !== null && !D.runs.failed[i]);
    const id = `plot-${idx}`;
    const bulk = bulkRange(all);
    const beyond = bulk.below + bulk.above;
    const holder = card(id, name, figureTitle(name) + (beyond > 0 ? ` (${beyond} run${beyond > 1 ? 's' : ''} beyond the scale, counted in its edge bins)` : ''));
    // Runs beyond the bulk go into the edge bins.
    const v = all.map((x) => Math.min(bulk.hi, Math.max(bulk.lo, x)));
    const lo = bulk.lo, hi = bulk.hi;
    const bins = Math.max(1, Math.min(40, Math.ceil(Math.sqrt(v.length))));
    const width = hi > lo ? (hi - lo) / bins : 1;
    const counts = new Array(bins).fill(0);
    for (const x of v) counts[Math.min(bins - 1, Math.floor((x - lo) / width))]++;
    let centers = counts.map((_, i) => lo + (i + 0.5) * width);
    if (!(hi > lo)) {
      // Every run has the same value: one bar between two empty bins.
      const w = Math.abs(lo) > 0 ? Math.abs(lo) * 0.01 : 1;
      centers = [lo - w, lo, lo + w];
      counts.splice(0, counts.length, 0, v.length, 0);
    }
    const opts = {
      width: W,
      height: H,
      scales: { x: { time: false, range: hi > lo ? [lo, hi] : [centers[0] - (centers[1] - centers[0]) / 2, centers[2] + (centers[1] - centers[0]) / 2] }, y: { range: (u, mn, mx) => [0, Math.max(1, mx) * 1.08] } },
      legend: { show: false },
      axes: [{ label: FIGURE_LABELS[name.replace(/^[we]\d+\./, '')] || name }, { label: 'runs', size: 50 }],
      series: [{}, { label: 'runs', stroke: '#1f77b4', fill: 'rgba(31,119,180,0.5)', width: 1, paths: uPlot.paths.bars({ size: [0.95, Infinity] }), points: { show: false } }],
      hooks: { draw: [(u) => drawBeyond(u, bulk, 'x')] },
    };
    const u = new uPlot(opts, [centers, counts], holder);
    page.plots.push({ id, figure: name, kind: 'histogram', counted: v.length, u, range: [lo, hi], beyond: { below: bulk.below, above: bulk.above }, series: [{ key: 'runs', stroke: '#1f77b4' }] });
  };

  let mode = 'table';
  if (D.samples > 1 || (nPoints === 1 && D.members > 1)) mode = 'histogram';
  else if (axes.length === 1) mode = 'axis';
  else if (axes.length === 2) mode = 'heatmap';
  page.mode = mode;
  const HELP = {
    axis: 'Each figure against the swept key: the median over the ensemble (dots), with the band from its minimum to its maximum. Red crosses along the bottom mark points with failed runs.',
    heatmap: 'Each figure over the two swept keys, the first across and the second up: the colour is the median over the ensemble (scale on the right; it spans the points within the quartiles ± 3 interquartile ranges, and a ≥ or ≤ at its ends says that some lie beyond). Red crosses mark points with failed runs, black rings points the loop model predicts unstable, grey cells points without a value. Hover over a cell for its numbers.',
    histogram: 'How each figure spreads over every run that did not fail (the tolerance samples and the ensemble members), then, for a tolerance study, each figure against each toleranced part, one dot per run, the nominal value dashed; where the scenario sets a limit, its line and the yield (the share of runs within it).',
    table: 'With more than two axes the plots give way to the table of points below.',
  };
  byId('plots-help').textContent = HELP[mode];
  // A tolerance study: each drawn figure against each toleranced part, one
  // dot per run that did not fail, with the limit and the yield (the share
  // of runs within it) where the scenario sets a limit.
  const tolKeys = S.tolerance && S.tolerance.keys ? S.tolerance.keys.map((k) => k.key).filter((k) => D.runs.swept[k]) : [];
  page.scatter = [];
  const scatterFor = (name, fi) => {
    if (mode !== 'histogram') return;
    const SW = 300, SH = 230;
    {
      for (const part of tolKeys) {
        const pts = [];
        D.runs.figures[name].forEach((y, i) => {
          const x = D.runs.swept[part][i];
          if (y !== null && typeof x === 'number' && !D.runs.failed[i]) pts.push([x, y]);
        });
        pts.sort((a, b) => a[0] - b[0]);
        const id = `scatter-${fi}-${part.replace(/\W/g, '_')}`;
        const limits = limitsOfColumn(name);
        let title = `${shortName(name)}${/^[we]\d/.test(name) ? ' (' + name.split('.')[0] + ')' : ''} against ${part}`;
        // The share of every run within each limit: a run that failed, or whose figure was
        // not measured, is not within it.
        const total = D.runs.failed.length;
        const yields = limits.map((l) => pts.filter(([, y]) => within(l, y)).length / Math.max(1, total));
        // The y scale from the bulk (and the limits); runs beyond it drawn at its edge.
        const bulk = bulkRange(pts.map((q) => q[1]));
        const ys = pts.map((q) => Math.min(bulk.hi, Math.max(bulk.lo, q[1])));
        if (limits.length) title += ` — yield ${limits.map((l, k) => `${fmtNum(100 * yields[k])} % within ${l.bound === 'band' ? '±' : '≤ '}${fmtNum(l.limit)}`).join(', ')}`;
        const holder = card(id, name, title);
        holder.classList.add('scatter-card');
        const base = baseValue(part);
        const opts = {
          width: SW,
          height: SH,
          legend: { show: false },
          cursor: { drag: { x: false, y: false } },
          scales: { x: { time: false } },
          axes: [
            { label: keyLabel(part), values: (u, vals) => vals.map((v) => (v === null ? '' : fmtSI(v))), size: 40 },
            { label: yLabel(name), size: fitSize, labelSize: 18, labelGap: 2 },
          ],
          series: [{}, { label: name, stroke: '#1f77b4', fill: 'rgba(31,119,180,0.6)', paths: () => null, points: { show: true, size: 5, fill: 'rgba(31,119,180,0.6)' } }],
          hooks: {
            draw: [(u) => {
              drawLimits(u, limits);
              drawBeyond(u, bulk, 'y');
              if (typeof base === 'number') markerLine(u, base, 'nominal');
            }],
          },
        };
        if (limits.length) opts.scales.y = { range: rangeWithLimits(limits) };
        const u = new uPlot(opts, [pts.map((q) => q[0]), ys], holder);
        page.plots.push({ id, figure: name, kind: 'scatter', part, u, dots: pts.length, limits: limits.length, yields, range: [bulk.lo, bulk.hi], beyond: { below: bulk.below, above: bulk.above }, series: [{ key: 'runs', stroke: '#1f77b4' }] });
        page.scatter.push({ id, figure: name, part, dots: pts.length, yields });
      }
    }
  };

  // The yield of each point (the share of its runs passing every limit of
  // the scenario): for one axis against the swept value with the 95 % Wilson
  // interval as error bars, for two axes a pass/fail map coloured from red
  // (no run passes) to green (every run passes). Nothing without limits.
  const YIELD_COLORS = ['#cf222e', '#e36209', '#d4a72c', '#8ab536', '#2da44e'];
  const yieldColor = (f) => {
    const x = Math.min(1, Math.max(0, f)) * (YIELD_COLORS.length - 1);
    const i = Math.min(YIELD_COLORS.length - 2, Math.floor(x));
    const a = hexRgb(YIELD_COLORS[i]), b = hexRgb(YIELD_COLORS[i + 1]);
    return `rgb(${a.map((v, k) => Math.round(v + (b[k] - v) * (x - i))).join(',')})`;
  };
  const yieldPlot = () => {
    if (!Array.isArray(P.yield) || !D.yield || (mode !== 'axis' && mode !== 'heatmap')) return;
    const id = 'plot-yield';
    const pct = (v) => (v === null ? '—' : `${(100 * v).toFixed(1)} %`);
    const whole = `over the sweep ${D.yield.passed} of ${D.yield.runs} runs pass every limit: ${pct(D.yield.fraction)} ` +
      `(95 % interval ${pct(D.yield.low)} … ${pct(D.yield.high)})`;
    if (mode === 'heatmap') {
      heatMap('yield', 'yield', { title: 'pass/fail map: yield per point (red: no run passes every limit, green: all)', range: [0, 1], color: yieldColor,
        tip: (p) => `yield ${pct(P.yield[p])} (95 % interval ${pct(P.yield_low[p])} … ${pct(P.yield_high[p])})` });
      byId('card-plot-yield').append(el('p', { class: 'yield-whole' }, whole));
      return;
    }
    const ax = axes[0];
    const rows = [];
    for (let p = 0; p < nPoints; p++) {
      const x = ax.values[P.grid[p]];
      if (typeof x === 'number' && P.yield[p] !== null) rows.push([x, P.yield[p], P.yield_low[p], P.yield_high[p]]);
    }
    rows.sort((a, b) => a[0] - b[0]);
    const log = ax.scale === 'log';
    const holder = card(id, 'yield', `yield against ${ax.key}: runs passing every limit, 95 % interval as bars`);
    const base = baseValue(ax.key);
    const opts = {
      width: W,
      height: H,
      legend: { show: false },
      scales: { x: { time: false, distr: log ? 3 : 1 }, y: { range: [-0.04, 1.04] } },
      axes: [
        { label: keyLabel(ax.key), values: (u, vals) => vals.map((v) => (v === null ? '' : fmtSI(v))), size: 44 },
        { label: 'yield [%]', values: (u, vals) => vals.map((v) => fmtNum(Math.round(100 * v))), size: 50 },
      ],
      series: [{}, { label: 'yield', stroke: '#1f77b4', width: 2, points: { show: true, size: 7 } }],
      hooks: {
        draw: [(u) => {
          // The 95 % Wilson interval of each point as an error bar.
          const ctx = u.ctx;
          ctx.save();
          ctx.strokeStyle = '#1f77b4';
          ctx.lineWidth = 1.5 * devicePixelRatio;
          const cap = 4 * devicePixelRatio;
          for (const [x, , lo, hi] of rows) {
            const px = Math.round(u.valToPos(x, 'x', true)) + 0.5;
            const y0 = u.valToPos(lo, 'y', true), y1 = u.valToPos(hi, 'y', true);
            ctx.beginPath();
            ctx.moveTo(px, y0); ctx.lineTo(px, y1);
            ctx.moveTo(px - cap, y0); ctx.lineTo(px + cap, y0);
            ctx.moveTo(px - cap, y1); ctx.lineTo(px + cap, y1);
            ctx.stroke();
          }
          ctx.restore();
          if (typeof base === 'number') markerLine(u, base, 'base');
        }],
      },
    };
    const ticks = rows.map((r) => r[0]).filter((v, k, a) => a.indexOf(v) === k);
    if (ticks.length <= 12) {
      opts.axes[0].splits = () => ticks;
      opts.axes[0].filter = (u, splits) => splits;
    }
    if (ticks.length > 1) {
      const x0 = ticks[0], x1 = ticks[ticks.length - 1];
      const pad = log ? Math.pow(x1 / x0, 0.04) : (x1 - x0) * 0.04;
      opts.scales.x.range = () => (log ? [x0 / pad, x1 * pad] : [x0 - pad, x1 + pad]);
    }
    const u = new uPlot(opts, [0, 1].map((k) => rows.map((r) => r[k])), holder);
    holder.append(el('p', { class: 'yield-whole' }, whole));
    page.plots.push({ id, figure: 'yield', kind: 'yield', u, points: rows.length, errorBars: rows.map((r) => [r[2], r[3]]) });
  };
  yieldPlot();

  const draw = { axis: axisPlot, heatmap: heatMap, histogram }[mode];
  // Figures with nothing to show are not drawn; one line per reason names
  // them: no run has a value (no current flows, nothing settled), or every
  // run has the same value (an open circuit's io is 0 throughout).
  const REASON_NONE = {
    io_crest_factor: 'no load current flows (an open circuit)',
    recovery_s: 'vc did not come back within 2 % before the next event or the end of the run',
    settling_s: 'vc did not settle before the next event or the end of the run',
  };
  const valuesOf = (name) => D.runs.figures[name].filter((x, i) => x !== null && !D.runs.failed[i]);
  const hidden = { none: [], constant: [] };
  const shownFigures = [];
  if (draw) {
    figures.forEach((name, i) => {
      const v = valuesOf(name);
      if (v.length === 0) {
        hidden.none.push(name);
        page.plots.push({ id: `plot-${i}`, figure: name, kind: mode, empty: true, why: 'none' });
      } else if (v.every((x) => x === v[0]) && (v.length > 1 || nPoints > 1)) {
        hidden.constant.push([name, v[0]]);
        page.plots.push({ id: `plot-${i}`, figure: name, kind: mode, empty: true, why: 'constant', value: v[0] });
      } else {
        draw(name, i);
        scatterFor(name, i);
        shownFigures.push(name);
      }
    });
  }
  const hiddenNote = byId('hidden-figures');
  if (hidden.none.length) {
    hiddenNote.append(el('li', { 'data-why': 'none' },
      `Not drawn, no run has a value: ${hidden.none.map((n) => figureTitle(n) + (REASON_NONE[shortName(n)] ? ` (${REASON_NONE[shortName(n)]})` : '')).join('; ')}.`));
  }
  if (hidden.constant.length) {
    const byValue = new Map();
    for (const [n, v] of hidden.constant) byValue.set(v, (byValue.get(v) || []).concat([n]));
    for (const [v, names] of byValue) {
      const note = shortName(names[0]).startsWith('io_') && v === 0 ? ' (no load current flows: an open circuit)' : '';
      hiddenNote.append(el('li', { 'data-why': 'constant' },
        `Not drawn, the same value ${fmtNum(v)} in every run${note}: ${names.map(figureTitle).join('; ')}.`));
    }
  }
  page.hidden = { none: hidden.none, constant: hidden.constant.map(([n]) => n) };

  byId('filter').addEventListener('input', (e) => {
    const q = e.target.value.trim().toLowerCase();
    for (const c of cards) {
      const hay = (c.dataset.figure + ' ' + c.querySelector('h3').textContent).toLowerCase();
      c.style.display = q === '' || hay.includes(q) ? '' : 'none';
    }
  });

  // ---- table of points ---------------------------------------------------------
  const MAX_ROWS = 2000;
  const shown = Math.min(nPoints, MAX_ROWS);
  byId('points-summary').textContent = `${nPoints} points` + (shown < nPoints ? ` (the first ${shown} shown; results.json has all)` : '');
  if (nPoints <= 50) byId('points-details').open = true;
  const table = el('table', { class: 'figures' });
  const head = el('tr');
  head.append(el('th', {}, 'point'));
  for (const k of D.swept) head.append(el('th', {}, keyLabel(k)));
  head.append(el('th', {}, 'runs'), el('th', {}, 'failed'), el('th', { title: 'members the loop model predicts unstable' }, 'predicted unstable'));
  for (const f of figures) head.append(el('th', { title: figureTitle(f) }, f));
  table.append(head);
  for (let p = 0; p < shown; p++) {
    const tr = el('tr');
    tr.append(el('td', { class: 'num' }, String(p)));
    for (const k of D.swept) tr.append(el('td', { class: 'num' }, fmtSI(P.swept[k][p])));
    tr.append(el('td', { class: 'num' }, String(P.members[p])));
    tr.append(el('td', { class: 'num' + (P.failed[p] > 0 ? ' failed' : '') }, String(P.failed[p])));
    tr.append(el('td', { class: 'num' }, String(P.unstable[p])));
    for (const f of figures) {
      const m = P.median[f][p];
      const td = el('td', { class: 'num', 'data-path': `points.${p}.figures.${f}`, 'data-value': m === null ? '' : String(m) },
        D.members > 1 ? `${fmtNum(m)} [${fmtNum(P.min[f][p])}, ${fmtNum(P.max[f][p])}]` : fmtNum(m));
      tr.append(td);
      page.tableCells++;
    }
    table.append(tr);
  }
  byId('points').append(table);
  page.ready = true;
})();
