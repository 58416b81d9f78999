// The report page's script, continued: the spectrum of vc per steady window,
// on log axes shared with the loop plots. The parts are concatenated in order
// (bench/report/CMakeLists.txt) into one closure, which start.js opens with
// the page's data and helpers.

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

