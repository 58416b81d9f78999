// Builds the vsibench report page from the JSON block #vsi-data with uPlot.
// window.vsiReport tells a checker when the page is done (ready), which
// plots it drew and what went wrong (errors).
'use strict';

(function () {
  const { byId, el, fmtNum, decadeSplits, acrossLine } = window.vsiPage;
  const report = window.vsiPage.checker('vsiReport', { ready: false, plots: [], errors: [], dt: null });

  const D = window.vsiPage.readData();
  report.dt = D.dt;

  // Time for axes and labels, in the unit that suits the visible span.
  const timeUnit = (span) => (span >= 0.5 ? [1, 's'] : span >= 5e-4 ? [1e3, 'ms'] : [1e6, 'µs']);
  const fmtTime = (t) => {
    if (t === null || t === undefined) return '—';
    return Number(t.toPrecision(7)) + ' s';
  };
  const fmtSpan = (a, b) => `${Number(a.toPrecision(6))}–${Number(b.toPrecision(6))} s`;

  // ---- header, warnings, scenario ---------------------------------------
  document.title = D.title;
  byId('title').textContent = D.title;
  for (const [k, v] of D.run_info) {
    const d = el('div');
    d.append(el('dt', {}, k), el('dd', {}, v));
    byId('run-info').append(d);
  }
  for (const w of D.warnings) byId('warnings').append(el('li', { class: 'warn' }, w));

  // ---- the verdict line ---------------------------------------------------
  // RUN FAILED when a signal stopped being finite; otherwise PASS or FAIL
  // by the scenario's limits, or "done" when it sets none; then the count
  // of warnings, which are listed below it.
  const F = D.figures || {};
  // The scenario's limits, each a check of one figure ("w0.thd_pct",
  // "e0.recovery_s", "peak_il_a", ...): those of a figure name, with the
  // window or event they are for.
  const LIMITS = Array.isArray(F.limits) ? F.limits : [];
  const limitsOf = (name) => LIMITS.map((l) => {
    const m = /^([we])(\d+)\.(.+)$/.exec(l.figure || '');
    return m ? { ...l, on: m[1], index: Number(m[2]), name: m[3] } : { ...l, on: null, index: null, name: l.figure };
  }).filter((l) => l.name === name);
  // Limits of one figure drawn as one line per distinct value (a key set
  // once applies to every window or event): met only where all are met.
  const limitGroups = (list, toValues, labelOf) => {
    const groups = new Map();
    for (const l of list) {
      const g = groups.get(l.limit) || { limit: l.limit, pass: true, figures: [] };
      g.pass = g.pass && !!l.pass;
      g.figures.push(l.figure);
      groups.set(l.limit, g);
    }
    return [...groups.values()].map((g) => ({ values: toValues(g.limit), pass: g.pass, label: `${labelOf(g.limit)} ${g.pass ? 'met' : 'FAILED'}` }));
  };
  const limitText = (l) => {
    const bound = l.bound === 'band' ? `|${l.figure}| ≤ ${fmtNum(l.limit)}` : `${l.figure} ≤ ${fmtNum(l.limit)}`;
    const got = l.measured === null || l.measured === undefined ? `not measured${l.note ? ': ' + l.note : ''}` : fmtNum(l.measured);
    return `${l.pass ? '✓' : '✗'} ${bound}: ${got}`;
  };
  const verdictLine = () => {
    const line = el('div', { class: 'line', id: 'verdict-line' });
    const badge = (cls, text) => line.append(el('span', { class: 'badge ' + cls, id: 'verdict-badge' }, text));
    const failedLimits = LIMITS.filter((l) => !l.pass);
    const verdict = F.failed || F.verdict === 'run failed' ? 'RUN FAILED'
      : LIMITS.length === 0 ? 'RUN COMPLETED' : failedLimits.length > 0 || F.verdict === 'fail' ? 'FAIL' : 'PASS';
    if (verdict === 'RUN FAILED') {
      line.classList.add('failed-run');
      badge('fail', verdict);
      const NF = F.non_finite || {};
      const signals = (NF.signals || []).join(', ') || 'a signal';
      const lost = typeof NF.message === 'string' && NF.message.startsWith('the loop lost control');
      line.append(el('span', { id: 'verdict-failure' }, lost
        ? `at t = ${fmtTime(NF.from_s)}: ${NF.message.replace(/ from t = .*$/, '')}; the figures after that time are not meaningful`
        : `at t = ${fmtTime(NF.from_s)}: ${signals} stopped being finite (NaN or infinite); ` +
          'the figures after that time are not meaningful'));
    } else if (verdict === 'RUN COMPLETED') {
      badge('done', verdict);
      line.append(el('span', { class: 'note' }, 'the scenario sets no limits, so there is nothing to pass or fail'));
    } else {
      badge(verdict === 'PASS' ? 'pass' : 'fail', verdict);
      line.append(el('span', { class: 'note' }, verdict === 'PASS'
        ? `all ${LIMITS.length} limit${LIMITS.length > 1 ? 's' : ''} met`
        : `${failedLimits.length} of ${LIMITS.length} limit${LIMITS.length > 1 ? 's' : ''} failed`));
    }
    // The failed limits first, then those met.
    for (const l of failedLimits.concat(LIMITS.filter((q) => q.pass))) {
      line.append(el('span', { class: 'limit ' + (l.pass ? 'ok' : 'bad'), 'data-figure': l.figure }, limitText(l)));
    }
    const nw = D.warnings.length;
    if (nw > 0) line.append(el('span', { class: 'note', id: 'verdict-warnings' }, `${nw} warning${nw > 1 ? 's' : ''} below`));
    byId('verdict').append(line);
    report.verdict = { verdict, limits: LIMITS.length, failed_limits: failedLimits.length, warnings: nw, failed: !!F.failed };
  };

  byId('scenario-source').textContent = 'Source: ' + D.scenario.source;
  byId('scenario').textContent = D.scenario.toml;

  // ---- figures ----------------------------------------------------------
  // The figures' labels come with the data, from the bench's table of figures,
  // in its order: a window's, an event's, then the run's.
  const KNOWN = D.known_figures || { window: [], event: [], run: [] };
  const labelsOf = (rows) => Object.fromEntries(rows.map((f) => [f.json || f.key, f.label]));
  const LABELS = {
    start: 'start [s]',
    end: 'end [s]',
    ...labelsOf(KNOWN.window),
    time: 'time [s]',
    kind: 'kind',
    ...labelsOf(KNOWN.event),
    ...labelsOf(KNOWN.run.filter((f) => f.json && !f.json.includes('.'))),
    unk: 'modulation index unk',
    min: 'min',
    max: 'max',
    windows: 'Steady windows',
    events: 'Events',
    warnings: 'Warnings',
    saturated: 'bridge saturated',
    value: 'value',
    run: 'run',
    steps: 'steps',
    dt: 'dt [s]',
    duration: 'duration [s]',
    wall_s: 'wall time [s]',
    failed: 'run failed',
    non_finite: 'non-finite signals',
    from_s: 'from t [s]',
    signals: 'signals',
    message: 'message',
    engine: 'engine',
    library: 'library',
    scenario: 'scenario',
  };
  const label = (key) => LABELS[key] || key.replace(/_/g, ' ');
  // Known figures first, in the order of LABELS; others after, as given.
  const ORDER = Object.keys(LABELS);
  const rank = (path) => {
    const i = ORDER.indexOf(path.split('.').pop());
    return i < 0 ? ORDER.length : i;
  };
  const byRank = (a, b) => rank(a[0]) - rank(b[0]);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // A table cell for one value; numbers carry their path and exact value.
  const valueCell = (path, v) => {
    const td = el('td', { 'data-path': path }, fmtNum(v));
    if (typeof v === 'number') {
      td.className = 'num';
      td.dataset.value = String(v);
    }
    return td;
  };

  // Flattens nested objects into [path, label, value] rows.
  const flatten = (obj, prefix, labelPrefix, rows) => {
    for (const [k, v] of Object.entries(obj)) {
      const path = prefix ? prefix + '.' + k : k;
      const name = labelPrefix ? labelPrefix + ' ' + label(k) : label(k);
      if (isObject(v)) flatten(v, path, name, rows);
      else rows.push([path, name, v]);
    }
    return rows;
  };

  const renderFigures = (fig, root) => {
    const scalars = [];
    const tables = [];
    const isRows = (v) => Array.isArray(v) && v.length > 0 && v.every(isObject);
    for (const [k, v] of Object.entries(fig)) {
      if (Array.isArray(v) && v.every(isObject)) tables.push([k, v]);
      else if (isObject(v)) {
        // A list of rows inside a group (block.parameters) is a table of its own.
        const inner = Object.entries(v);
        for (const [k2, v2] of inner) if (isRows(v2)) tables.push([`${k}.${k2}`, v2]);
        flatten(Object.fromEntries(inner.filter(([, v2]) => !isRows(v2))), k, label(k), scalars);
      } else scalars.push([k, label(k), v]);
    }
    for (const [key, rows] of tables) {
      root.append(el('h3', {}, key.split('.').map(label).join(' ')));
      if (rows.length === 0) {
        root.append(el('p', {}, 'none'));
        continue;
      }
      const flat = rows.map((r) => flatten(r, '', '', []));
      const columns = [];
      for (const f of flat) for (const [p, n] of f) if (!columns.some((c) => c[0] === p)) columns.push([p, n]);
      columns.sort(byRank);
      const table = el('table', { class: 'figures', id: 'figures-' + key.replace(/\./g, '-') });
      const head = el('tr');
      head.append(el('th', {}, '#'));
      for (const [p, n] of columns) head.append(el('th', { title: p }, n));
      table.append(head);
      flat.forEach((f, i) => {
        const tr = el('tr');
        tr.append(el('td', {}, String(i + 1)));
        const values = Object.fromEntries(f.map(([p, , v]) => [p, v]));
        for (const [p] of columns) tr.append(valueCell(`${key}.${i}.${p}`, values[p]));
        table.append(tr);
      });
      root.append(table);
    }
    if (scalars.length > 0) {
      scalars.sort(byRank);
      root.append(el('h3', {}, 'Whole run'));
      const table = el('table', { class: 'figures', id: 'figures-run' });
      for (const [path, name, v] of scalars) {
        const tr = el('tr');
        tr.append(el('th', { title: path }, name));
        if (Array.isArray(v)) tr.append(el('td', { 'data-path': path }, v.map(fmtNum).join(', ')));
        else tr.append(valueCell(path, v));
        table.append(tr);
      }
      root.append(table);
    }
  };
  renderFigures(D.figures, byId('figures'));
  verdictLine();

  // ---- time series: overview columns merged with full-resolution windows --
  const keys = D.channels.map((c) => c.key);
  const channel = Object.fromEntries(D.channels.map((c) => [c.key, c]));
  const buildTimeData = () => {
    const ov = D.overview;
    const x = [];
    const cols = Object.fromEntries(keys.map((k) => [k, []]));
    const half = ov.column_s / 2;
    const n = ov.start.length;
    const pushWindow = (w) => {
      for (let j = 0; j < w.n; j++) x.push(w.t0 + j * w.dt);
      for (const k of keys) {
        const src = w.values[k];
        const dst = cols[k];
        for (let j = 0; j < w.n; j++) dst.push(src[j]);
      }
    };
    let wi = 0;
    let i = 0;
    while (i < n || wi < D.windows.length) {
      const w = D.windows[wi];
      if (w && (i >= n || ov.start[i] + ov.column_s > w.t0)) {
        pushWindow(w);
        const end = w.t0 + w.n * w.dt;
        while (i < n && ov.start[i] < end) i++;
        wi++;
        continue;
      }
      x.push(ov.start[i], ov.start[i] + half);
      for (const k of keys) cols[k].push(ov.values[k][2 * i], ov.values[k][2 * i + 1]);
      i++;
    }
    return { x, cols };
  };
  const TD = buildTimeData();
  const fullRes = D.windows.map((w) => [w.t0, w.t0 + w.n * w.dt, w.label]);
  report.fullRes = fullRes.length;

  // ---- decimation note and view status ----------------------------------
  const us = (s) => Number((s * 1e6).toPrecision(4)) + ' µs';
  {
    const ov = D.overview;
    let text =
      `Overview: every plot shows the smallest and the largest value of each column of ` +
      `${ov.steps_per_column} steps (${us(ov.column_s)}) over 0–${Number(D.duration.toPrecision(6))} s, ` +
      `so the envelope of the switching ripple stays visible but single carrier periods do not. `;
    if (fullRes.length > 0) {
      text +=
        `Full resolution (every step, dt = ${us(D.dt)}) in ` +
        fullRes.map(([a, b, l]) => `${fmtSpan(a, b)}${l ? ' (' + l + ')' : ''}`).join(', ') +
        '; zoom in there to see single carrier periods.';
    } else {
      text += 'No stretch is kept at full resolution.';
    }
    byId('decimation').textContent = text;
  }
  const viewStatus = (min, max) => {
    const inside = fullRes.find(([a, b]) => min >= a - D.dt && max <= b + D.dt);
    const what = inside
      ? `full resolution (every step, dt = ${us(D.dt)})`
      : `decimated where outside ${fullRes.length ? 'the full-resolution stretches' : 'nothing'}: ` +
        `min/max per ${us(D.overview.column_s)} column`;
    byId('view-status').textContent = `View ${fmtSpan(min, max)} (${us(max - min)} wide): ${what}`;
  };

  // ---- plots --------------------------------------------------------------
  const COLORS = {
    vc: '#1f77b4',
    vref: '#d62728',
    verr: '#9467bd',
    iL: '#2ca02c',
    io: '#ff7f0e',
    uk: '#1f77b4',
    rd: '#d62728',
    rdv: '#ff9896',
    vk: '#8c564b',
    ek: '#17becf',
    PWM1: '#1f77b4',
    PWM2: '#ff7f0e',
  };
  const GATE_OFFSET = 1.5; // PWM1 is drawn above PWM2
  const TIME_PLOTS = [
    // The block's reference rd in volts beside vref: rd soft-starts while vref is at full
    // amplitude from t = 0, so the first 0.12 s are the soft start, not a tracking failure.
    { id: 'plot-vc', title: 'Capacitor voltage vc, reference vref and the block\'s soft-started reference rd·Vbase', unit: 'V', series: ['vc', 'vref', 'rdv'], limits: ['peak_vc_v'] },
    { id: 'plot-verr', title: 'Tracking error vc − vref', unit: 'V', series: ['verr'] },
    { id: 'plot-il', title: 'Inductor current iL and load current io', unit: 'A', series: ['iL', 'io'], limits: ['peak_il_a'] },
    // The integrator state runs larger than the rest: it gets the right-hand axis.
    { id: 'plot-ctrl', title: 'Controller: uk, rd and ek (left axis), vk (right axis)', unit: 'pu', series: ['uk', 'rd', 'vk', 'ek'], right: ['vk'] },
    { id: 'plot-gates', title: 'Gates PWM1 (upper) and PWM2 (lower)', unit: '', series: ['PWM1', 'PWM2'], gates: true },
  ];

  // A y range and ticks that stay finite however large the values get (a
  // run that diverges passes through 1e300 on its way to infinity): uPlot's
  // own padding overflows there, and its tick steps end far below.
  const safeRange = (min, max) => {
    if (min === null || max === null || !Number.isFinite(min) || !Number.isFinite(max)) return [-1, 1];
    if (min === max) {
      const d = Math.abs(min) * 0.1 || 1;
      return [min - d, max + d];
    }
    const pad = (max / 2 - min / 2) * 0.1;
    // Within ±MAX/4, so that max − min, which the plot divides by, stays finite.
    const lim = Number.MAX_VALUE / 4;
    return [Math.max(-lim, min - pad), Math.min(lim, max + pad)];
  };
  // A signal that runs away (towards infinity) gets an asinh axis: linear
  // around 0, logarithmic beyond ±1, so its ordinary part stays readable
  // beside the growth. Ticks at 0 and ±10^k, a few decades apart.
  const RUNAWAY = 1e6;
  const maxAbs = (arrays) => {
    let m = 0;
    for (const y of arrays) for (const v of y) if (v !== null && Math.abs(v) > m) m = Math.abs(v);
    return m;
  };
  const asinhSplits = (min, max) => {
    const top = Math.ceil(Math.log10(Math.max(Math.abs(min), Math.abs(max), 10)));
    const stride = Math.max(1, Math.ceil(top / 2));
    const out = [0];
    for (let k = 0; k <= top; k += stride) {
      const v = Math.pow(10, k);
      if (v <= max) out.push(v);
      if (-v >= min) out.unshift(-v);
    }
    return out;
  };
  const runawayScale = () => ({ distr: 4, asinh: 1, range: (u, min, max) => safeRange(min, max) });
  const runawayAxis = (axis) => Object.assign(axis, {
    splits: (u, ai, min, max) => asinhSplits(min, max),
    values: (u, sp) => sp.map((v) => (v === null ? '' : Math.abs(v) >= 1e4 ? v.toExponential(0) : String(v))),
  });
  const niceSplits = (min, max, count) => {
    const raw = (max / 2 - min / 2) / (count / 2);
    if (!(raw > 0) || !Number.isFinite(raw)) return [min];
    const mag = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * mag).find((v) => v >= raw);
    const out = [];
    for (let v = Math.ceil(min / step) * step; v <= max && out.length < 50; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  };
  // Tick steps for every magnitude a double holds: uPlot places ticks only
  // where one of its steps fits the span, and its own end near 1e16.
  const ALL_INCRS = [];
  for (let e = -30; e <= 307; e++) for (const m of [1, 2, 5]) ALL_INCRS.push(m * Math.pow(10, e));
  const tickValues = (u, splits) => splits.map((v) => (v === null ? '' : String(Number(v.toPrecision(4)))));

  // Where each plotted signal stopped being finite: the first sample of a
  // tail that holds no finite value (the page's data carries null there).
  const finiteTail = (y) => {
    let last = y.length - 1;
    while (last >= 0 && (y[last] === null || y[last] === undefined)) last--;
    return last >= 0 && last < y.length - 1 ? last + 1 : null;
  };
  const NF = F.non_finite || {};
  const failedFrom = F.failed && Number.isFinite(NF.from_s) ? NF.from_s : null;
  report.nonFinite = [];

  const plotWidth = () => Math.max(500, Math.min(1450, byId('time-plots').clientWidth || 1200));
  const timePlots = [];
  let syncing = false;

  // Event markers, steady windows and full-resolution stretches.
  const shade = (u) => {
    const { ctx } = u;
    const { left, top, width, height } = u.bbox;
    const span = (a, b, y, h, color) => {
      const x0 = Math.max(left, u.valToPos(a, 'x', true));
      const x1 = Math.min(left + width, u.valToPos(b, 'x', true));
      if (x1 > x0) {
        ctx.fillStyle = color;
        ctx.fillRect(x0, y, Math.max(1, x1 - x0), h);
      }
    };
    ctx.save();
    for (const s of D.steady) span(s.start, s.end, top, height, 'rgba(46, 160, 67, 0.10)');
    for (const [a, b] of fullRes) span(a, b, top, 4 * devicePixelRatio, 'rgba(9, 105, 218, 0.55)');
    if (failedFrom !== null) span(failedFrom, D.duration, top, height, 'rgba(207, 34, 46, 0.12)');
    ctx.restore();
  };
  // Limit lines: ±limit across a plot, red where the limit failed, green
  // where it was met, labelled at the right end.
  const drawLimitLines = (u, lines, scaleKey = 'y') => {
    const { ctx } = u;
    ctx.save();
    ctx.font = `${11 * devicePixelRatio}px sans-serif`;
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.setLineDash([8 * devicePixelRatio, 4 * devicePixelRatio]);
    for (const l of lines) {
      const color = l.pass ? '#1a7f37' : '#cf222e';
      ctx.strokeStyle = ctx.fillStyle = color;
      for (const v of l.values) acrossLine(u, v, scaleKey, l.label);
    }
    ctx.restore();
  };
  report.limitLines = [];
  const markers = (u) => {
    const { ctx } = u;
    const { left, top, width, height } = u.bbox;
    ctx.save();
    ctx.strokeStyle = '#cf222e';
    ctx.fillStyle = '#cf222e';
    ctx.lineWidth = devicePixelRatio;
    ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
    ctx.font = `${11 * devicePixelRatio}px sans-serif`;
    for (const e of D.events) {
      const x = Math.round(u.valToPos(e.time, 'x', true));
      if (x < left || x > left + width) continue;
      ctx.beginPath();
      ctx.moveTo(x + 0.5, top);
      ctx.lineTo(x + 0.5, top + height);
      ctx.stroke();
      ctx.fillText(e.label, x + 4 * devicePixelRatio, top + 16 * devicePixelRatio);
    }
    if (u.vsiLimits) drawLimitLines(u, u.vsiLimits);
    // Each series' non-finite tail: a solid line at its start, labelled.
    ctx.setLineDash([]);
    ctx.lineWidth = 2 * devicePixelRatio;
    (u.vsiTails || []).forEach((t, n) => {
      const x = Math.round(u.valToPos(t.from, 'x', true));
      if (x < left || x > left + width) return;
      ctx.strokeStyle = t.stroke;
      ctx.beginPath();
      ctx.moveTo(x + 0.5, top);
      ctx.lineTo(x + 0.5, top + height);
      ctx.stroke();
      ctx.fillStyle = '#82071e';
      ctx.fillText(`${t.key} not finite from ${fmtTime(t.from)}`, x + 4 * devicePixelRatio, top + (32 + 14 * n) * devicePixelRatio);
    });
    ctx.restore();
  };

  const syncX = (u, key) => {
    if (key !== 'x' || syncing) return;
    const { min, max } = u.scales.x;
    if (min === null || max === null) return;
    syncing = true;
    try {
      for (const p of timePlots) {
        if (p !== u && (p.scales.x.min !== min || p.scales.x.max !== max)) p.setScale('x', { min, max });
      }
    } finally {
      syncing = false;
    }
    viewStatus(min, max);
  };

  // Mouse-wheel zoom of the time axis around the cursor.
  const wheelZoom = () => ({
    hooks: {
      ready: (u) => {
        u.over.addEventListener(
          'wheel',
          (e) => {
            e.preventDefault();
            const { min, max } = u.scales.x;
            const at = u.posToVal(e.offsetX, 'x');
            const f = e.deltaY < 0 ? 0.75 : 1 / 0.75;
            const lo = Math.max(0, at - (at - min) * f);
            const hi = Math.min(D.duration, at + (max - at) * f);
            if (hi - lo >= 2 * D.dt) u.setScale('x', { min: lo, max: hi });
          },
          { passive: false },
        );
      },
    },
  });

  const timeAxis = {
    values: (u, splits) => {
      const [scale, unit] = timeUnit(u.scales.x.max - u.scales.x.min);
      return splits.map((v) => Number((v * scale).toPrecision(7)) + ' ' + unit);
    },
    space: 90,
    size: 36,
  };

  for (const def of TIME_PLOTS) {
    const holder = el('div', { id: def.id, class: 'time-plot' });
    byId('time-plots').append(holder);
    const data = [TD.x];
    const series = [{ label: 't', value: (u, v) => fmtTime(v) }];
    for (const k of def.series) {
      let y = TD.cols[k];
      if (k === 'rdv') y = (TD.cols.rd || []).map((v) => (v === null ? null : v * (D.vbase || 0)));
      if (def.gates && k === 'PWM1') y = y.map((v) => (v === null ? null : v + GATE_OFFSET));
      data.push(y);
      const c = k === 'rdv' ? { label: 'rd·Vbase', unit: 'V' } : channel[k];
      const s = {
        label: c.unit ? `${c.label} [${c.unit}]` : c.label,
        stroke: COLORS[k],
        width: 1,
        points: { show: false },
        value: (u, v) => (v === null || v === undefined ? '—' : Number(v.toPrecision(6))),
      };
      if (def.right && def.right.includes(k)) s.scale = 'right';
      if (def.gates) {
        s.paths = uPlot.paths.stepped({ align: 1 });
        if (k === 'PWM1') s.value = (u, v) => (v === null || v === undefined ? '—' : v - GATE_OFFSET);
      }
      series.push(s);
    }
    const yAxis = { label: def.unit, size: 64, incrs: ALL_INCRS, splits: (u, ai, min, max) => niceSplits(min, max, 6), values: tickValues };
    const scales = { x: { time: false }, y: { range: (u, min, max) => safeRange(min, max) } };
    if (def.right) scales.right = { range: (u, min, max) => safeRange(min, max) };
    if (def.gates) {
      scales.y = { range: [-0.15, GATE_OFFSET + 1.15] };
      yAxis.splits = () => [0, 1, GATE_OFFSET, GATE_OFFSET + 1];
      yAxis.values = (u, splits) => splits.map((v) => (v >= GATE_OFFSET ? 'P1 ' + (v - GATE_OFFSET) : 'P2 ' + v));
    }
    const opts = {
      title: def.title,
      width: plotWidth(),
      height: def.gates ? 170 : 230,
      scales,
      series,
      // Every time plot has a right-hand axis, empty where unused, so that
      // their time axes line up.
      axes: [
        timeAxis,
        yAxis,
        def.right
          ? { scale: 'right', side: 1, label: def.right.join(', ') + ' [' + def.unit + ']', size: 64, grid: { show: false }, incrs: ALL_INCRS,
            splits: (u, ai, min, max) => niceSplits(min, max, 6), values: tickValues }
          : { scale: 'y', side: 1, size: 64, label: ' ', values: () => [], grid: { show: false }, ticks: { show: false } },
      ],
      cursor: { sync: { key: 'vsi-time' }, drag: { x: true, y: false } },
      hooks: { setScale: [syncX], drawClear: [shade], draw: [markers] },
      plugins: [wheelZoom()],
    };
    // Each scale whose series run away gets the asinh axis.
    const onScale = (right) => def.series.map((k, n) => [k, data[n + 1]]).filter(([k]) => !!(def.right && def.right.includes(k)) === right).map(([, y]) => y);
    const runaway = [];
    if (!def.gates && maxAbs(onScale(false)) > RUNAWAY) {
      opts.scales.y = runawayScale();
      runawayAxis(opts.axes[1]);
      runaway.push('left');
    }
    if (def.right && maxAbs(onScale(true)) > RUNAWAY) {
      opts.scales.right = runawayScale();
      runawayAxis(opts.axes[2]);
      runaway.push('right');
    }
    if (runaway.length) opts.title += ` — ${runaway.join(' and ')} axis asinh: linear within ±1, logarithmic beyond`;
    const tails = [];
    def.series.forEach((k, n) => {
      const at = finiteTail(data[n + 1]);
      if (at !== null) tails.push({ key: k, from: TD.x[at], stroke: COLORS[k] });
    });
    const limitLines = (def.limits || []).flatMap((name) => limitsOf(name)).map((l) => ({
      values: [l.limit, -l.limit], pass: l.pass, label: `limit |${l.figure}| ≤ ${fmtNum(l.limit)} ${l.pass ? 'met' : 'FAILED'}`,
    }));
    if (limitLines.length && !runaway.includes('left')) {
      // The limit in view even where the signal stays far inside it.
      const lim = Math.max(...limitLines.map((l) => l.values[0]));
      opts.scales.y = { range: (u, min, max) => safeRange(Math.min(min, -1.05 * lim), Math.max(max, 1.05 * lim)) };
    }
    const u = new uPlot(opts, data, holder);
    u.vsiLimits = limitLines;
    for (const l of limitLines) report.limitLines.push({ plot: def.id, label: l.label, value: l.values[0] });
    u.vsiTails = tails;
    if (tails.length || limitLines.length) u.redraw(false, false);
    for (const t of tails) report.nonFinite.push({ plot: def.id, key: t.key, from: t.from, runaway });
    timePlots.push(u);
    report.plots.push({ id: def.id, title: def.title, kind: 'time', series: def.series.map((k) => ({ key: k, stroke: COLORS[k] })), u });
  }

  // ---- zoom buttons ---------------------------------------------------------
  const zoomTo = (min, max) => {
    const lo = Math.max(0, min);
    const hi = Math.min(D.duration, max);
    timePlots[0].setScale('x', { min: lo, max: hi });
  };
  const zoomBar = byId('zoom-bar');
  const addZoom = (text, min, max, id, title) => {
    const b = el('button', { type: 'button' }, text);
    if (title) b.title = title;
    if (id) b.id = id;
    b.addEventListener('click', () => zoomTo(min, max));
    zoomBar.append(b);
  };
  addZoom('whole run', 0, D.duration, 'zoom-all');
  fullRes.forEach(([a, b, l], i) => addZoom(`full resolution ${fmtSpan(a, b)}`, a, b, `zoom-window-${i}`, l));
  // A few carrier periods at each event that lies in a full-resolution stretch.
  const detail = 5e-4;
  D.events.forEach((e, i) => {
    if (fullRes.some(([a, b]) => e.time - detail / 2 >= a && e.time + detail / 2 <= b)) {
      addZoom(`carrier periods at ${e.label}`, e.time - detail / 2, e.time + detail / 2, `zoom-event-${i}`);
    }
  });
  viewStatus(0, D.duration);

  // ---- log-axis helpers shared by the spectrum and the loop plots -----------
  const fmtHz = (v) => (v === null || v === undefined ? '' : v >= 1e3 ? `${Number((v / 1e3).toPrecision(3))}k` : String(Number(v.toPrecision(3))));
  const hzAxis = { label: 'frequency [Hz]', size: 40, splits: (u, ai, min, max) => decadeSplits(min, max), values: (u, sp) => sp.map(fmtHz) };
  const PALETTE = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#17becf', '#e377c2'];
  // A text label in plot pixels, skipped where it would overlap one already placed.
  const labelPlacer = (ctx) => {
    const boxes = [];
    return (text, x, y, color) => {
      const w = ctx.measureText(text).width, h = 12 * devicePixelRatio;
      const box = [x - w / 2, y - h, x + w / 2, y];
      if (boxes.some((q) => box[0] < q[2] && box[2] > q[0] && box[1] < q[3] && box[3] > q[1])) return false;
      boxes.push(box);
      ctx.fillStyle = color;
      ctx.fillText(text, box[0], y);
      return true;
    };
  };

  // ---- spectrum of vc per steady window ----------------------------------------
  const SC = D.spectrum_scale;
  const f1 = SC.fundamental_hz;
  report.spectra = [];
  D.steady.forEach((w, i) => {
    const spectrum = (D.spectra || [])[i];
    const full = !!(spectrum && spectrum.amplitude_v.length > 0);
    const bin = full ? spectrum.bin_hz : f1;
    const amp = full ? spectrum.amplitude_v : w.harmonics_v || [];
    const id = `plot-spectrum-${i}`;
    const holder = el('div', { id, class: 'spectrum-plot' });
    byId('spectrum-plots').append(holder);
    const title = `${w.label || 'steady window'} (${fmtSpan(w.start, w.end)})`;
    const fundamental = amp[0];
    if (!(fundamental > 0) || !Number.isFinite(fundamental)) {
      holder.append(el('h3', {}, title), el('p', { class: 'empty-note' },
        'No spectrum: vc has no finite fundamental in this window.'));
      return;
    }
    if (!full) {
      holder.append(el('p', { class: 'empty-note' },
        `This window was not kept at full resolution: only the harmonics the figures count (up to ${amp.length}) are shown.`));
    }
    const x = amp.map((_, k) => (k + 1) * bin);
    const pct = amp.map((a) => (a > 0 && Number.isFinite(a) ? (100 * a) / fundamental : null));
    const positive = pct.filter((v) => v !== null);
    const top = Math.max(...positive);
    const floor = Math.pow(10, Math.floor(Math.log10(Math.max(Math.min(...positive), top * 1e-7))));
    const reach = x[x.length - 1];
    const fc = SC.carrier_hz;
    const carriers = fc > 0 ? [1, 2, 3].map((m) => m * fc).filter((f) => f <= reach) : [];
    const stemColor = '#1f77b4';
    // The labels: the largest harmonics the THD counts, then the largest bin
    // near each carrier multiple (its sidebands).
    const labels = [];
    const thdTop = Math.min(SC.thd_harmonics * f1, reach);
    const inThd = pct.map((v, k) => [v, k]).filter(([v, k]) => v !== null && x[k] > 1.5 * f1 && x[k] < thdTop + f1 / 2);
    inThd.sort((p, q) => q[0] - p[0]);
    for (const [, k] of inThd.slice(0, 5)) labels.push([k, `h${Math.round(x[k] / f1)}`]);
    carriers.forEach((f, m) => {
      const near = pct.map((v, k) => [v, k]).filter(([v, k]) => v !== null && Math.abs(x[k] - f) <= 6 * f1);
      near.sort((p, q) => q[0] - p[0]);
      for (const [, k] of near.slice(0, 2)) {
        const off = Math.round((x[k] - f) / f1);
        const base = `${m ? m + 1 : ''}fc`;
        labels.push([k, off === 0 ? base : `${base}${off > 0 ? '+' : '−'}${Math.abs(off) === 1 ? '' : Math.abs(off)}f1`]);
      }
    });
    const opts = {
      title,
      width: Math.max(480, Math.min(720, (byId('spectrum-plots').clientWidth || 1200) / Math.min(2, D.steady.length) - 20)),
      height: 300,
      scales: { x: { time: false, distr: 3, range: [bin * 0.8, reach * 1.15] }, y: { distr: 3, range: [floor, top * 4] } },
      series: [
        { label: 'f', value: (u, v) => (v === null ? '—' : `${fmtHz(v)} Hz`) },
        {
          label: 'amplitude',
          stroke: stemColor,
          width: 0,
          paths: () => null,
          points: { show: false },
          value: (u, v, si, idx) =>
            idx === null || idx === undefined || pct[idx] === null ? '—' : `${Number(amp[idx].toPrecision(4))} V (${fmtNum(pct[idx])} %)`,
        },
      ],
      axes: [hzAxis, { label: '% of fundamental', size: 64, values: (u, sp) => sp.map((v) => (v === null ? '' : String(Number(v.toPrecision(3))))) }],
      cursor: { drag: { x: true, y: false }, points: { show: false } },
      legend: { live: true },
      hooks: {
        drawClear: [(u) => {
          const { ctx } = u;
          const { left, top: y0, width, height } = u.bbox;
          const X = (f) => Math.min(left + width, Math.max(left, u.valToPos(f, 'x', true)));
          ctx.save();
          const a = X(1.5 * f1);
          ctx.fillStyle = 'rgba(191, 135, 0, 0.08)';
          ctx.fillRect(a, y0, left + width - a, height);
          ctx.fillStyle = 'rgba(191, 135, 0, 0.16)';
          ctx.fillRect(a, y0, X((SC.thd_harmonics + 0.5) * f1) - a, height);
          ctx.fillStyle = '#7d4e00';
          ctx.font = `${11 * devicePixelRatio}px sans-serif`;
          const fw = (F.windows || [])[i] || {};
          const withLimit = (name, value) => {
            const l = limitsOf(name).find((q) => q.index === i);
            const v = Number.isFinite(value) ? ` = ${fmtNum(value)} %` : '';
            return l ? `${v} (limit ${fmtNum(l.limit)} % ${l.pass ? 'met' : 'FAILED'})` : v;
          };
          ctx.fillText(`THD: h2–h${SC.thd_harmonics}${withLimit('thd_pct', fw.thd_pct)}`, a + 4 * devicePixelRatio, y0 + 14 * devicePixelRatio);
          // The distortion band's label where it fits right of the THD band,
          // else inside the THD band one line down.
          const dText = `distortion${withLimit('distortion_pct', fw.distortion_pct)}: all but the fundamental →`;
          const dX = X((SC.thd_harmonics + 0.5) * f1) + 4 * devicePixelRatio;
          const fits = dX + ctx.measureText(dText).width <= left + width;
          ctx.fillText(dText, fits ? dX : a + 4 * devicePixelRatio, y0 + 28 * devicePixelRatio);
          ctx.restore();
        }],
        draw: [(u) => {
          const { ctx } = u;
          const { left, top: y0, width, height } = u.bbox;
          const bottom = y0 + height;
          ctx.save();
          ctx.strokeStyle = stemColor;
          ctx.lineWidth = Math.max(1, 1.5 * devicePixelRatio);
          ctx.beginPath();
          for (let k = 0; k < x.length; k++) {
            if (pct[k] === null) continue;
            const px = Math.round(u.valToPos(x[k], 'x', true)) + 0.5;
            if (px < left || px > left + width) continue;
            ctx.moveTo(px, bottom);
            ctx.lineTo(px, Math.max(y0, u.valToPos(pct[k], 'y', true)));
          }
          ctx.stroke();
          ctx.setLineDash([2 * devicePixelRatio, 3 * devicePixelRatio]);
          ctx.strokeStyle = '#57606a';
          ctx.lineWidth = devicePixelRatio;
          ctx.font = `${11 * devicePixelRatio}px sans-serif`;
          const place = labelPlacer(ctx);
          carriers.forEach((f, m) => {
            const px = Math.round(u.valToPos(f, 'x', true)) + 0.5;
            ctx.beginPath();
            ctx.moveTo(px, y0);
            ctx.lineTo(px, bottom);
            ctx.stroke();
            place(m === 0 ? `fc ${fmtHz(f)} Hz` : `${m + 1}fc`, px, y0 + 30 * devicePixelRatio, '#57606a');
          });
          for (const [k, text] of labels) {
            const px = u.valToPos(x[k], 'x', true);
            const py = u.valToPos(pct[k], 'y', true) - 4 * devicePixelRatio;
            place(text, px, Math.max(y0 + 44 * devicePixelRatio, py), '#0a3069');
          }
          ctx.restore();
        }],
      },
    };
    const u = new uPlot(opts, [x, pct], holder);
    report.plots.push({ id, title, kind: 'spectrum', series: [{ key: 'vc spectrum', stroke: stemColor }], u });
    report.spectra.push({ id, reach_hz: reach, fs_hz: SC.fs_hz, carrier_hz: fc, bins: x.length, full, labels: labels.map((l) => l[1]) });
  });
  if (D.steady.length === 0) byId('spectrum-plots').append(el('p', {}, 'The run has no steady window.'));

  // ---- the loop model beside the bench ---------------------------------------------
  const LOOP = D.loop;
  report.loop = { responses: 0, measured: [], steps: [] };
  const loopPlots = [];
  if (!LOOP || !LOOP.points || LOOP.points.length === 0) {
    byId('response-plots').append(el('p', { class: 'empty-note' }, "The loop model has no figures for this scenario's filter."));
  } else {
    const hz = LOOP.points[0].hz;
    const nyq = LOOP.points[0].nyquist_hz;
    const fr = LOOP.frequency_hz;
    // The operating point a time falls in: the last one starting at or before it.
    const pointAt = (t) => {
      let k = 0;
      LOOP.points.forEach((p, j) => { if (p.from_s <= t + 1e-12) k = j; });
      return k;
    };
    // What the bench measured at fr in each steady window: gain and phase of vc against vref.
    const measured = (F.windows || []).map((w, i) => ({
      window: i + 1,
      point: pointAt(w.start),
      gain: Number.isFinite(w.amplitude_error_pct) ? 1 + w.amplitude_error_pct / 100 : null,
      phase: Number.isFinite(w.phase_deg) ? w.phase_deg : null,
    }));
    const lineSeries = (fmt) => LOOP.points.map((p, j) => ({
      label: p.label, stroke: PALETTE[j % PALETTE.length], width: 1.5, points: { show: false },
      value: (u, v) => (v === null || v === undefined ? '—' : fmt(v)),
    }));
    const dB = (g) => (g > 0 ? 20 * Math.log10(g) : null);
    // One frequency plot: a curve per operating point, fr and the Nyquist
    // frequency marked, and the bench's measurements as rings.
    // `floorY` keeps a zero of the response (the gain at the Nyquist
    // frequency) from stretching the axis over hundreds of dB.
    const freqPlot = (holderId, id, title, unit, ys, fmt, marks, logY, floorY = -Infinity, limitLines = []) => {
      const holder = el('div', { id, class: 'loop-plot' });
      byId(holderId).append(holder);
      const opts = {
        title,
        width: Math.max(480, Math.min(720, (byId(holderId).clientWidth || 1200) / 2 - 20)),
        height: 280,
        scales: { x: { time: false, distr: 3, range: [hz[0], nyq] }, y: logY ? { distr: 3 } : { range: (u, min, max) => safeRange(Math.max(min, floorY), max) } },
        series: [{ label: 'f', value: (u, v) => (v === null ? '—' : `${fmtHz(v)} Hz`) }, ...lineSeries(fmt)],
        axes: [hzAxis, { label: unit, size: 64, values: tickValues }],
        cursor: { drag: { x: true, y: false } },
        hooks: {
          draw: [(u) => {
            const { ctx } = u;
            const { left, top, width, height } = u.bbox;
            ctx.save();
            ctx.font = `${11 * devicePixelRatio}px sans-serif`;
            ctx.setLineDash([3 * devicePixelRatio, 3 * devicePixelRatio]);
            ctx.strokeStyle = '#57606a';
            ctx.lineWidth = devicePixelRatio;
            for (const [f, text, right] of [[fr, `fr ${fmtHz(fr)} Hz`, false], [nyq, `Nyquist 1/(2T) ${fmtHz(nyq)} Hz`, true]]) {
              const px = Math.round(u.valToPos(f, 'x', true)) + 0.5;
              ctx.beginPath();
              ctx.moveTo(px, top);
              ctx.lineTo(px, top + height);
              ctx.stroke();
              ctx.fillStyle = '#57606a';
              const w = ctx.measureText(text).width;
              ctx.fillText(text, right ? px - w - 4 * devicePixelRatio : px + 4 * devicePixelRatio, top + 14 * devicePixelRatio);
            }
            ctx.setLineDash([]);
            u.vsiMarks = [];
            const named = [];  // one label for rings that lie on one another
            for (const m of marks) {
              if (m.y === null || !Number.isFinite(m.y)) continue;
              const px = u.valToPos(fr, 'x', true), py = u.valToPos(m.y, 'y', true);
              if (py < top || py > top + height) continue;
              ctx.strokeStyle = PALETTE[m.point % PALETTE.length];
              ctx.lineWidth = 2.5 * devicePixelRatio;
              ctx.beginPath();
              ctx.arc(px, py, 6 * devicePixelRatio, 0, 2 * Math.PI);
              ctx.stroke();
              const near = named.find((q) => Math.abs(q.py - py) < 12 * devicePixelRatio);
              if (near) near.windows.push(m.window);
              else named.push({ px, py, windows: [m.window] });
              u.vsiMarks.push({ window: m.window, x: px, y: py, color: ctx.strokeStyle });
            }
            drawLimitLines(u, limitLines);
            ctx.fillStyle = '#1b1f24';
            for (const q of named) {
              const text = `bench, window${q.windows.length > 1 ? 's' : ''} ${q.windows.join(', ')}`;
              ctx.fillText(text, q.px + 10 * devicePixelRatio, q.py + 16 * devicePixelRatio);
            }
            ctx.restore();
          }],
        },
      };
      if (limitLines.length && !logY) {
        const lo = Math.min(...limitLines.flatMap((l) => l.values)), hi = Math.max(...limitLines.flatMap((l) => l.values));
        opts.scales.y = { range: (u, min, max) => safeRange(Math.min(Math.max(min, floorY), lo), Math.max(max, hi)) };
      }
      for (const l of limitLines) report.limitLines.push({ plot: id, label: l.label, value: l.values[0] });
      const u = new uPlot(opts, [hz, ...ys], holder);
      const series = LOOP.points.map((p, j) => ({ key: p.label, stroke: PALETTE[j % PALETTE.length] }));
      report.plots.push({ id, title, kind: 'response', series, u });
      loopPlots.push(u);
      return u;
    };
    freqPlot('response-plots', 'plot-response-gain', 'Closed loop vref → vc: gain', 'gain [dB]',
      LOOP.points.map((p) => p.gain.map(dB)), (v) => `${Number(v.toPrecision(4))} dB`,
      measured.map((m) => ({ ...m, y: m.gain === null ? null : dB(m.gain) })), false, -60,
      limitGroups(limitsOf('amplitude_error_pct'), (v) => [dB(1 + v / 100), dB(Math.max(1e-9, 1 - v / 100))], (v) => `limit |amplitude error| ≤ ${fmtNum(v)} % at fr`));
    freqPlot('response-plots', 'plot-response-phase', 'Closed loop vref → vc: phase', 'phase [°]',
      LOOP.points.map((p) => p.phase_deg), (v) => `${Number(v.toPrecision(4))}°`,
      measured.map((m) => ({ ...m, y: m.phase })), false, -Infinity,
      limitGroups(limitsOf('phase_deg'), (v) => [v, -v], (v) => `limit |phase| ≤ ${fmtNum(v)}° at fr`));
    freqPlot('impedance-plots', 'plot-impedance-mag', 'Output impedance |Zo| = |Δvc / Δio|', '|Zo| [Ω]',
      LOOP.points.map((p) => p.zo_ohm.map((v) => (v > 0 ? v : null))), (v) => `${Number(v.toPrecision(4))} Ω`, [], true);
    freqPlot('impedance-plots', 'plot-impedance-phase', 'Output impedance: phase', 'phase [°]',
      LOOP.points.map((p) => p.zo_phase_deg), (v) => `${Number(v.toPrecision(4))}°`, [], false);
    report.loop.responses = LOOP.points.length;
    report.loop.measured = measured;

    // After each event: the model's deviation beside the bench's.
    const T1 = 1 / fr;
    const benchDeviation = (te, amplitude) => {
      const w = D.windows.find((q) => q.t0 <= te + D.dt / 2 && q.t0 + q.n * q.dt >= te);
      if (!w || !(amplitude > 0)) return null;
      const shift = Math.round(T1 / w.dt);
      const j0 = Math.round((te - w.t0) / w.dt);
      if (j0 - shift < 0) return null;
      const end = Math.min(w.n, j0 + Math.round((2 * T1) / w.dt) + 1);
      const vc = w.values.vc;
      const t = [], d = [];
      for (let j = j0; j < end; j++) {
        t.push((j - j0) * w.dt);
        d.push(vc[j] === null || vc[j - shift] === null ? null : (100 * (vc[j] - vc[j - shift])) / amplitude);
      }
      return { t, d };
    };
    (LOOP.events || []).forEach((e, i) => {
      if (!e.t_s || e.t_s.length === 0) return;
      const id = `plot-step-${i}`;
      const holder = el('div', { id, class: 'loop-plot' });
      byId('step-plots').append(holder);
      const ev = D.events[i];
      const title = `After ${ev ? ev.label : e.kind} at ${fmtTime(e.time)}: vc(t) − vc(t − 1/fr)`;
      const bench = benchDeviation(e.time, e.reference_amplitude_v);
      // One x for both: the model's carrier periods merged with the bench's steps.
      const rows = e.t_s.map((t, j) => [t, e.deviation_pct[j], null]);
      if (bench) bench.t.forEach((t, j) => rows.push([t, null, bench.d[j]]));
      rows.sort((p, q) => p[0] - q[0]);
      const xs = rows.map((r) => r[0] * 1e3);
      const benchPeak = F.events && F.events[i] ? F.events[i].peak_deviation_pct : null;
      const modelPeak = e.peak_deviation_pct;
      const devLimits = limitGroups(limitsOf('peak_deviation_pct').filter((l) => l.index === i), (v) => [v, -v], (v) => `limit peak deviation ≤ ${fmtNum(v)} %`);
      const timeLimits = limitsOf('recovery_s').concat(limitsOf('settling_s')).filter((l) => l.index === i);
      for (const l of devLimits) report.limitLines.push({ plot: id, label: l.label, value: l.values[0] });
      for (const l of timeLimits) report.limitLines.push({ plot: id, label: l.name, value: l.limit });
      const devTop = Math.max(benchPeak || 0, ...devLimits.map((l) => l.values[0]));
      const tTop = Math.max(0, ...timeLimits.map((l) => 1.05e3 * l.limit));
      const opts = {
        title,
        width: Math.max(480, Math.min(720, (byId('step-plots').clientWidth || 1200) / 2 - 20)),
        height: 280,
        scales: {
          x: { time: false, range: (u, min, max) => [min, Math.max(max, tTop)] },
          y: { range: (u, min, max) => safeRange(Math.min(min, -devTop), Math.max(max, devTop)) },
        },
        series: [
          { label: 'since the event', value: (u, v) => (v === null ? '—' : `${Number(v.toPrecision(4))} ms`) },
          { label: 'loop model', stroke: '#e36209', width: 2, spanGaps: true, points: { show: false }, value: (u, v) => (v === null ? '—' : `${Number(v.toPrecision(4))} %`) },
          { label: 'bench', stroke: '#0969da', width: 1, spanGaps: true, points: { show: false }, value: (u, v) => (v === null ? '—' : `${Number(v.toPrecision(4))} %`) },
        ],
        axes: [{ label: 'time since the event [ms]', size: 40 }, { label: '% of the reference amplitude', size: 64, values: tickValues }],
        cursor: { drag: { x: true, y: false } },
        hooks: {
          draw: [(u) => {
            const { ctx } = u;
            const { left, top, width, height } = u.bbox;
            ctx.save();
            ctx.font = `${11 * devicePixelRatio}px sans-serif`;
            ctx.lineWidth = devicePixelRatio;
            const hline = (v, color, dash, text) => {
              if (v === null || v === undefined || !Number.isFinite(v)) return;
              ctx.setLineDash(dash);
              ctx.strokeStyle = ctx.fillStyle = color;
              acrossLine(u, v, 'y', text);
              acrossLine(u, -v, 'y');
            };
            hline(benchPeak, '#0969da', [6 * devicePixelRatio, 3 * devicePixelRatio], `bench peak ${fmtNum(benchPeak)} %`);
            hline(modelPeak, '#e36209', [2 * devicePixelRatio, 3 * devicePixelRatio], `model peak ${fmtNum(modelPeak)} %`);
            hline(2, '#8c959f', [1 * devicePixelRatio, 3 * devicePixelRatio], '2 % (recovered)');
            drawLimitLines(u, devLimits);
            // Time limits: a vertical line at the limit after the event.
            ctx.setLineDash([8 * devicePixelRatio, 4 * devicePixelRatio]);
            ctx.lineWidth = 1.5 * devicePixelRatio;
            for (const l of timeLimits) {
              const px = Math.round(u.valToPos(l.limit * 1e3, 'x', true)) + 0.5;
              if (px < left || px > left + width) continue;
              ctx.strokeStyle = ctx.fillStyle = l.pass ? '#1a7f37' : '#cf222e';
              ctx.beginPath();
              ctx.moveTo(px, top);
              ctx.lineTo(px, top + height);
              ctx.stroke();
              ctx.fillText(`limit ${l.name} ≤ ${fmtNum(l.limit)} s ${l.pass ? 'met' : 'FAILED'}`, px + 4 * devicePixelRatio, top + height - 6 * devicePixelRatio);
            }
            ctx.restore();
          }],
        },
      };
      const u = new uPlot(opts, [xs, rows.map((r) => r[1]), rows.map((r) => r[2])], holder);
      report.plots.push({ id, title, kind: 'step', series: [{ key: 'loop model', stroke: '#e36209' }].concat(bench ? [{ key: 'bench', stroke: '#0969da' }] : []), u });
      report.loop.steps.push({ id, event: i, model_peak_pct: modelPeak, bench_peak_pct: benchPeak, bench_trace: !!bench });
    });
    if (report.loop.steps.length === 0) byId('step-plots').append(el('p', { class: 'empty-note' }, 'The scenario has no event to show the model\'s step response for.'));
    else if (LOOP.events_total > LOOP.events.length) {
      byId('step-plots').append(el('p', { class: 'empty-note', id: 'step-plots-note' },
        `The first ${LOOP.events.length} of the scenario's ${LOOP.events_total} events are drawn.`));
    }
  }

  window.addEventListener('resize', () => {
    const w = plotWidth();
    for (const u of timePlots) u.setSize({ width: w, height: u.height });
  });

  byId('footer').textContent =
    `Drawn with uPlot ${D.uplot_version} (MIT licence, inlined into this file). ` +
    `The page loads nothing from the network.`;
  report.ready = true;
})();
