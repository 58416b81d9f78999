// The report page's script, continued: the waveforms' time series (the
// overview's min/max columns merged with the full-resolution stretches) and
// the line that says how the visible span is decimated. The parts are
// concatenated in order (bench/report/CMakeLists.txt) into one closure, which
// start.js opens with the page's data and helpers.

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

