// The report page's script, continued: the loop model beside the bench: the
// closed loop's frequency responses, measured gain and phase at the reference
// frequency, and the step response after each event. The parts are
// concatenated in order (bench/report/CMakeLists.txt) into one closure, which
// start.js opens with the page's data and helpers.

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

