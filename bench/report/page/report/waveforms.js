// The report page's script, continued: the time plots of the waveforms, their
// scales, event markers, limit lines and non-finite tails, the synchronised
// zoom and the zoom buttons. The parts are concatenated in order
// (bench/report/CMakeLists.txt) into one closure, which start.js opens with
// the page's data and helpers.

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

