// Builds the vsibench report page from the JSON block #vsi-data with uPlot.
// window.vsiReport tells a checker when the page is done (ready), which
// plots it drew and what went wrong (errors).
'use strict';

(function () {
  const report = { ready: false, plots: [], errors: [], dt: null };
  window.vsiReport = report;
  window.addEventListener('error', (e) => report.errors.push(String(e.message)));

  const D = JSON.parse(document.getElementById('vsi-data').textContent);
  report.dt = D.dt;
  const byId = (id) => document.getElementById(id);
  const el = (tag, attrs, text) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // ---- number formatting ----------------------------------------------
  // Figures: five significant digits, integers as they are.
  const fmtNum = (v) => {
    if (v === null || v === undefined) return '—';
    if (typeof v !== 'number') return String(v);
    if (!Number.isFinite(v)) return String(v);
    if (Number.isInteger(v) && Math.abs(v) < 1e9) return String(v);
    return String(Number(v.toPrecision(5)));
  };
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
  byId('scenario-source').textContent = 'Source: ' + D.scenario.source;
  byId('scenario').textContent = D.scenario.toml;

  // ---- figures ----------------------------------------------------------
  const LABELS = {
    start: 'start [s]',
    end: 'end [s]',
    amplitude_v: 'amplitude [V]',
    phase_deg: 'phase [°]',
    amplitude_error_pct: 'amplitude error [%]',
    thd_pct: 'THD [%]',
    distortion_pct: 'distortion [%]',
    rms_error_v: 'RMS of vc − vref [V]',
    time: 'time [s]',
    kind: 'kind',
    peak_deviation_pct: 'peak deviation [%]',
    recovery_s: 'recovery [s]',
    peak_il_a: 'peak iL [A]',
    peak_vc_v: 'peak vc [V]',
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
    io_rms_a: 'load current io, RMS [A]',
    io_crest_factor: 'crest factor of io',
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
    for (const [k, v] of Object.entries(fig)) {
      if (Array.isArray(v) && v.every(isObject)) tables.push([k, v]);
      else if (isObject(v)) flatten(v, k, label(k), scalars);
      else scalars.push([k, label(k), v]);
    }
    for (const [key, rows] of tables) {
      root.append(el('h3', {}, label(key)));
      if (rows.length === 0) {
        root.append(el('p', {}, 'none'));
        continue;
      }
      const flat = rows.map((r) => flatten(r, '', '', []));
      const columns = [];
      for (const f of flat) for (const [p, n] of f) if (!columns.some((c) => c[0] === p)) columns.push([p, n]);
      columns.sort(byRank);
      const table = el('table', { class: 'figures', id: 'figures-' + key });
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
    vk: '#8c564b',
    ek: '#17becf',
    PWM1: '#1f77b4',
    PWM2: '#ff7f0e',
  };
  const GATE_OFFSET = 1.5; // PWM1 is drawn above PWM2
  const TIME_PLOTS = [
    { id: 'plot-vc', title: 'Capacitor voltage vc and reference vref', unit: 'V', series: ['vc', 'vref'] },
    { id: 'plot-verr', title: 'Tracking error vc − vref', unit: 'V', series: ['verr'] },
    { id: 'plot-il', title: 'Inductor current iL and load current io', unit: 'A', series: ['iL', 'io'] },
    // The integrator state runs larger than the rest: it gets the right-hand axis.
    { id: 'plot-ctrl', title: 'Controller: uk, rd and ek (left axis), vk (right axis)', unit: 'pu', series: ['uk', 'rd', 'vk', 'ek'], right: ['vk'] },
    { id: 'plot-gates', title: 'Gates PWM1 (upper) and PWM2 (lower)', unit: '', series: ['PWM1', 'PWM2'], gates: true },
  ];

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
    ctx.restore();
  };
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
      if (def.gates && k === 'PWM1') y = y.map((v) => (v === null ? null : v + GATE_OFFSET));
      data.push(y);
      const c = channel[k];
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
    const yAxis = { label: def.unit, size: 64 };
    const scales = { x: { time: false } };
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
          ? { scale: 'right', side: 1, label: def.right.join(', ') + ' [' + def.unit + ']', size: 64, grid: { show: false } }
          : { scale: 'y', side: 1, size: 64, label: ' ', values: () => [], grid: { show: false }, ticks: { show: false } },
      ],
      cursor: { sync: { key: 'vsi-time' }, drag: { x: true, y: false } },
      hooks: { setScale: [syncX], drawClear: [shade], draw: [markers] },
      plugins: [wheelZoom()],
    };
    const u = new uPlot(opts, data, holder);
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

  // ---- harmonic spectra -------------------------------------------------------
  D.steady.forEach((w, i) => {
    const h = w.harmonics_v;
    if (!h || h.length === 0) return;
    const fundamental = h[0];
    const x = h.map((_, j) => j + 1);
    const pct = h.map((a) => (fundamental > 0 && a > 0 ? (100 * a) / fundamental : null));
    const positive = pct.filter((v) => v !== null);
    const floor = positive.length ? Math.pow(10, Math.floor(Math.log10(Math.min(...positive)))) : 1e-3;
    const id = `plot-harmonics-${i}`;
    const holder = el('div', { id, class: 'harmonic-plot' });
    byId('harmonic-plots').append(holder);
    const title = `${w.label || 'steady window'} (${fmtSpan(w.start, w.end)})`;
    const opts = {
      title,
      width: Math.max(420, Math.min(700, (byId('harmonic-plots').clientWidth || 1200) / Math.min(2, D.steady.length) - 20)),
      height: 260,
      scales: { x: { time: false, range: [0.3, h.length + 0.7] }, y: { distr: 3, range: [floor, 200] } },
      series: [
        { label: 'harmonic', value: (u, v) => (v === null ? '—' : String(v)) },
        {
          label: 'amplitude',
          stroke: '#1f77b4',
          fill: 'rgba(31, 119, 180, 0.55)',
          width: 1,
          paths: uPlot.paths.bars({ size: [0.7, 40] }),
          points: { show: false },
          value: (u, v, si, idx) =>
            idx === null || idx === undefined ? '—' : `${Number(h[idx].toPrecision(4))} V (${fmtNum(pct[idx])} %)`,
        },
      ],
      axes: [
        { label: 'harmonic number', size: 40 },
        { label: '% of fundamental', size: 64, values: (u, splits) => splits.map((v) => (v === null ? '' : String(Number(v.toPrecision(3))))) },
      ],
      cursor: { drag: { x: false, y: false } },
      legend: { live: true },
    };
    const u = new uPlot(opts, [x, pct], holder);
    report.plots.push({ id, title, kind: 'harmonics', series: [{ key: 'vc harmonics', stroke: '#1f77b4' }], u });
  });
  if (D.steady.length === 0) byId('harmonic-plots').append(el('p', {}, 'The run has no steady window.'));

  window.addEventListener('resize', () => {
    const w = plotWidth();
    for (const u of timePlots) u.setSize({ width: w, height: u.height });
  });

  byId('footer').textContent =
    `Drawn with uPlot ${D.uplot_version} (MIT licence, inlined into this file). ` +
    `The page loads nothing from the network.`;
  report.ready = true;
})();
