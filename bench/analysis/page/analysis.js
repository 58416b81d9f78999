// Builds the loop-analysis page from the JSON block #vsi-data with uPlot.
// window.vsiAnalysis tells a checker when the page is done (ready), which
// plots it drew, how many boundary segments the map has and what went
// wrong (errors).
'use strict';

(function () {
  const { byId, el, decadeSplits } = window.vsiPage;
  const page = window.vsiPage.checker('vsiAnalysis', { ready: false, plots: [], errors: [], boundarySegments: 0, cells: 0, regions: {}, colourBar: null });

  const D = window.vsiPage.readData();
  const num = (v, digits) => (v === null || v === undefined ? '—' : Number(v).toPrecision(digits));
  const micro = (v) => (v === null || v === undefined ? '—' : `${Number((v * 1e6).toPrecision(6))} µ`);

  // ---- verdict and the table of operating points ----------------------------
  const designed = !!D.design;
  if (designed) {
    const t = D.design.target;
    const g = D.gains;
    const intro = el('p', { id: 'design-intro' },
      `Designed gains K11 = ${g.K11}, K12 = ${g.K12}, K13 = ${g.K13}, K1 = ${g.K1}` +
      (t ? ` for a closed-loop bandwidth of ${t.bandwidth_hz} Hz with damping ${t.damping}` : '') +
      '. The pole maps show the poles of the gains the scenario runs today (grey rings) beside the designed ones (red crosses); the map over L and C is that of the designed gains.');
    byId('verdict').after(intro);
  }
  const verdict = byId('verdict');
  verdict.className = D.stable && !D.saturating ? 'ok' : 'warn';
  verdict.textContent = !D.stable
    ? `Unstable: spectral radius ${num(D.spectral_radius, 6)} at the worst operating point.`
    : D.saturating
      ? `Stable (spectral radius at most ${num(D.spectral_radius, 6)}) but SATURATING: a predicted peak |unk| of ${num(D.peak_unk, 4)}, so the loop does not regulate.`
      : `Stable at every operating point: spectral radius at most ${num(D.spectral_radius, 6)}.`;

  const table = el('table', { id: 'points-table' });
  const head = el('tr');
  for (const h of ['operating point', 'carrier period [µs]', 'poles (re ± im j, |z|)', 'spectral radius', 'stable',
    'settling to 2 % [ms]', 'damping', 'dominant [Hz]', `gain at ${D.frequency} Hz`, `phase at ${D.frequency} Hz [°]`]) {
    head.append(el('th', {}, h));
  }
  table.append(head);
  for (const p of D.operating_points) {
    const tr = el('tr');
    tr.append(el('td', { class: 'label' }, p.label));
    tr.append(el('td', {}, num(p.period_s * 1e6, 6)));
    const poles = p.poles.map((z) => `${z.re.toFixed(6)} ${z.im < 0 ? '−' : '+'} ${Math.abs(z.im).toFixed(6)}j (${z.abs.toFixed(6)})`);
    const cell = el('td', { class: 'poles' });
    poles.forEach((t, i) => {
      if (i) cell.append(el('br'));
      cell.append(document.createTextNode(t));
    });
    tr.append(cell);
    tr.append(el('td', { 'data-key': 'spectral_radius' }, num(p.spectral_radius, 6)));
    tr.append(el('td', { class: p.stable ? 'ok' : 'warn' }, p.stable ? 'yes' : 'NO'));
    tr.append(el('td', {}, p.settling_s === null ? 'never' : num(p.settling_s * 1e3, 4)));
    tr.append(el('td', {}, num(p.damping, 4)));
    tr.append(el('td', {}, num(p.dominant_hz, 5)));
    tr.append(el('td', { 'data-key': 'gain_at_fr' }, num(p.gain_at_fr, 6)));
    tr.append(el('td', { 'data-key': 'phase_at_fr_deg' }, num(p.phase_at_fr_deg, 5)));
    table.append(tr);
  }
  byId('points').append(table);
  byId('table').textContent = D.table;
  if (designed) byId('table-title').textContent = 'As printed by vsibench design';

  const rangeLine = (name, r, lowKey, highKey, ownKey, unit) => {
    const kept = typeof D.headroom === 'number' ? ` (stable, and a predicted peak |unk| at most 1 − ${D.headroom})` : '';
    if (r === null) return `Stable ${name} range${kept}: none in the search span.`;
    const lo = r[lowKey] === null ? 'the end of the search' : `${micro(r[lowKey])}${unit}`;
    const hi = r[highKey] === null ? 'the end of the search' : `${micro(r[highKey])}${unit}`;
    return `Stable ${name} range${kept}: ${lo} to ${hi}; the scenario's ${micro(r[ownKey])}${unit} is ${r.inside ? 'inside' : 'OUTSIDE'}.`;
  };
  // The predicted control action: saturating points do not regulate, stable or not.
  const sat = D.operating_points.filter((p) => p.saturating);
  if (typeof D.peak_unk === 'number') {
    byId('ranges').append(el('p', { id: 'headroom-line', class: sat.length ? 'warn' : '' },
      `Predicted peak control action |unk|: ${num(D.peak_unk, 4)}` +
      (sat.length ? ` — SATURATING at ${sat.map((p) => p.label).join('; ')}: the bridge cannot follow and, with no anti-windup in the block, the loop does not regulate.`
        : D.peak_unk > 1 - D.headroom ? ` — within the headroom ${D.headroom} of saturation.` : '.')));
  }
  byId('ranges').append(
    el('p', {}, rangeLine('L', D.stable_L_range, 'low_h', 'high_h', 'own_h', 'H')),
    el('p', {}, rangeLine('C', D.stable_C_range, 'low_f', 'high_f', 'own_f', 'F')));

  // ---- pole maps ---------------------------------------------------------------
  const POLE = '#c0392b';
  const CIRCLE = '#2c3e50';
  D.operating_points.forEach((p, i) => {
    const id = `pole-plot-${i}`;
    const box = el('div', { class: 'pole-plot', id });
    box.append(el('h3', {}, p.label));
    if (D.previous) box.append(el('p', { class: 'pole-legend' }, '○ gains today   × designed gains'));
    byId('pole-plots').append(box);
    // The unit circle with some room, and every pole in view.
    const all = p.poles.concat(D.previous ? D.previous.operating_points[i].poles : []);
    const reach = Math.max(1.25, 1.1 * Math.max(...all.map((z) => (Number.isFinite(z.abs) ? z.abs : 0))));
    const opts = {
      width: 340,
      height: 340,
      legend: { show: false },
      cursor: { show: false },
      scales: { x: { time: false, auto: false, range: [-reach, reach] }, y: { auto: false, range: [-reach, reach] } },
      axes: [{ label: 'Re z' }, { label: 'Im z', size: 50 }],
      series: [{}, { label: 'poles', stroke: POLE, points: { show: false } }],
      hooks: {
        draw: [(u) => {
          const c = u.ctx;
          const X = (v) => u.valToPos(v, 'x', true);
          const Y = (v) => u.valToPos(v, 'y', true);
          c.save();
          c.strokeStyle = CIRCLE;
          c.lineWidth = 1.5;
          c.beginPath();
          c.ellipse(X(0), Y(0), Math.abs(X(1) - X(0)), Math.abs(Y(1) - Y(0)), 0, 0, 2 * Math.PI);
          c.stroke();
          const before = D.previous ? D.previous.operating_points[i].poles : [];
          c.strokeStyle = '#8c959f';
          c.lineWidth = 2;
          for (const z of before) {
            c.beginPath();
            c.arc(X(z.re), Y(z.im), 7, 0, 2 * Math.PI);
            c.stroke();
          }
          c.strokeStyle = POLE;
          c.lineWidth = 2.5;
          const s = 7;
          for (const z of p.poles) {
            const x = X(z.re), y = Y(z.im);
            c.beginPath();
            c.moveTo(x - s, y - s); c.lineTo(x + s, y + s);
            c.moveTo(x - s, y + s); c.lineTo(x + s, y - s);
            c.stroke();
          }
          c.restore();
        }],
      },
    };
    const u = new uPlot(opts, [[-reach, reach], [null, null]], box);
    page.plots.push({ id, kind: 'poles', u, poles: p.poles.length, previous: D.previous ? D.previous.operating_points[i].poles.length : 0 });
  });

  // ---- spectral-radius map -------------------------------------------------------
  const L = D.map.L, C = D.map.C, R = D.map.radius, nL = L.length, nC = C.length;
  const rho = (i, j) => R[j * nL + i];
  const colour = (r) => {
    if (r === null) return 'rgb(128,128,128)';
    const mix = (a, b, t) => a.map((v, k) => Math.round(v + (b[k] - v) * t));
    if (r < 1) return `rgb(${mix([18, 52, 140], [205, 225, 248], Math.max(0, r)).join(',')})`;
    return `rgb(${mix([250, 205, 195], [160, 20, 20], Math.min(1, r - 1)).join(',')})`;
  };
  // Cell edges halfway between grid points, in log space.
  const edges = (v) => {
    const e = [v[0] * Math.sqrt(v[0] / v[1])];
    for (let i = 1; i < v.length; i++) e.push(Math.sqrt(v[i - 1] * v[i]));
    e.push(v[v.length - 1] * Math.sqrt(v[v.length - 1] / v[v.length - 2]));
    return e;
  };
  const eL = edges(L), eC = edges(C);
  const ownL = D.filter.L, ownC = D.filter.C;

  // The level-1 line by marching squares over the grid, crossings placed by
  // linear interpolation of the radius in log coordinates.
  const boundary = [];
  const cross = (a, b, ra, rb) => Math.exp(Math.log(a) + (Math.log(b) - Math.log(a)) * ((1 - ra) / (rb - ra)));
  for (let j = 0; j + 1 < nC; j++) {
    for (let i = 0; i + 1 < nL; i++) {
      const r00 = rho(i, j), r10 = rho(i + 1, j), r01 = rho(i, j + 1), r11 = rho(i + 1, j + 1);
      if ([r00, r10, r01, r11].some((r) => r === null)) continue;
      const pts = [];
      if ((r00 < 1) !== (r10 < 1)) pts.push([cross(L[i], L[i + 1], r00, r10), C[j]]);
      if ((r10 < 1) !== (r11 < 1)) pts.push([L[i + 1], cross(C[j], C[j + 1], r10, r11)]);
      if ((r01 < 1) !== (r11 < 1)) pts.push([cross(L[i], L[i + 1], r01, r11), C[j + 1]]);
      if ((r00 < 1) !== (r01 < 1)) pts.push([L[i], cross(C[j], C[j + 1], r00, r01)]);
      for (let k = 0; k + 1 < pts.length; k += 2) boundary.push([pts[k], pts[k + 1]]);
    }
  }
  page.boundarySegments = boundary.length;

  const uH = (u, vals) => vals.map((v) => (v === null ? '' : String(Number((v * 1e6).toPrecision(3)))));
  // Ticks at 1, 2 and 5 of each decade only: a light grid over the colours.
  const mapSplits = (u, ai, min, max) => decadeSplits(min, max);
  const lightGrid = { stroke: 'rgba(255,255,255,0.45)', width: 0.75 };
  const mapBox = byId('map-plot');
  const mapOpts = {
    width: 760,
    height: 560,
    legend: { show: false },
    cursor: { drag: { x: false, y: false }, points: { show: false } },
    scales: {
      x: { time: false, distr: 3, auto: false, range: [eL[0], eL[nL]] },
      y: { distr: 3, auto: false, range: [eC[0], eC[nC]] },
    },
    axes: [
      { label: 'L [µH]', values: uH, splits: mapSplits, grid: lightGrid, ticks: { stroke: '#8c959f' } },
      { label: 'C [µF]', values: uH, splits: mapSplits, size: 60, grid: lightGrid, ticks: { stroke: '#8c959f' } },
    ],
    series: [{}, { label: 'radius', stroke: '#000', points: { show: false } }],
    hooks: {
      drawClear: [(u) => {
        const c = u.ctx;
        const xs = eL.map((v) => u.valToPos(v, 'x', true));
        const ys = eC.map((v) => u.valToPos(v, 'y', true));
        let cells = 0;
        for (let j = 0; j < nC; j++) {
          for (let i = 0; i < nL; i++) {
            c.fillStyle = colour(rho(i, j));
            const x0 = Math.floor(xs[i]), x1 = Math.ceil(xs[i + 1]);
            const y0 = Math.floor(Math.min(ys[j], ys[j + 1])), y1 = Math.ceil(Math.max(ys[j], ys[j + 1]));
            c.fillRect(x0, y0, x1 - x0, y1 - y0);
            cells++;
          }
        }
        page.cells = cells;
      }],
      draw: [(u) => {
        const c = u.ctx;
        const X = (v) => u.valToPos(v, 'x', true);
        const Y = (v) => u.valToPos(v, 'y', true);
        c.save();
        c.strokeStyle = '#000';
        c.lineWidth = 2;
        c.beginPath();
        for (const [a, b] of boundary) {
          c.moveTo(X(a[0]), Y(a[1]));
          c.lineTo(X(b[0]), Y(b[1]));
        }
        c.stroke();
        // "stable" and "unstable" written inside each region: at the cell nearest the region's
        // centroid whose word, as drawn, covers only cells of that region and keeps clear of
        // the scenario's mark; a region too narrow for its word gets none.
        c.font = 'bold 15px sans-serif';
        c.textAlign = 'center';
        const xe = eL.map((v) => X(v)), ye = eC.map((v) => Y(v));
        const edgeIndex = (edges, p) => {
          const up = edges[edges.length - 1] > edges[0];
          for (let k = 0; k + 1 < edges.length; k++) {
            const a = up ? edges[k] : edges[k + 1], b = up ? edges[k + 1] : edges[k];
            if (p >= a && p <= b) return k;
          }
          return -1;
        };
        const markX = X(ownL), markY = Y(ownC), markR = 14;
        for (const [name, want, colour2] of [['stable', true, '#ffffff'], ['unstable', false, '#5c0a0a']]) {
          let sx = 0, sy = 0, n = 0;
          for (let j = 0; j < nC; j++) {
            for (let i = 0; i < nL; i++) {
              const r = rho(i, j);
              if (r !== null && (r < 1) === want) { sx += i; sy += j; n++; }
            }
          }
          if (n === 0) continue;
          const w = c.measureText(name).width + 6, h = 19;
          // Whether the word centred at (px, py), baseline 5 px below, lies wholly in the region.
          const fits = (px, py) => {
            if (Math.abs(px - markX) < w / 2 + markR && Math.abs(py - 5 - markY) < h / 2 + markR) return false;
            for (let a = 0; a <= 8; a++) {
              for (let b = 0; b <= 3; b++) {
                const qx = px - w / 2 + (w * a) / 8, qy = py - 5 - h / 2 + (h * b) / 3;
                const i = edgeIndex(xe, qx), j = edgeIndex(ye, qy);
                if (i < 0 || j < 0) return false;
                const r = rho(i, j);
                if (r === null || (r < 1) !== want) return false;
              }
            }
            return true;
          };
          let bi = -1, bj = -1, best = Infinity;
          for (let j = 0; j < nC; j++) {
            for (let i = 0; i < nL; i++) {
              const r = rho(i, j);
              if (r === null || (r < 1) !== want) continue;
              const d = (i - sx / n) ** 2 + (j - sy / n) ** 2;
              if (d < best && fits(X(L[i]), Y(C[j]) + 5)) { best = d; bi = i; bj = j; }
            }
          }
          if (bi < 0) {
            page.regions[name] = { cells: n, omitted: true };
            continue;
          }
          c.fillStyle = colour2;
          c.fillText(name, X(L[bi]), Y(C[bj]) + 5);
          page.regions[name] = { L: L[bi], C: C[bj], cells: n };
        }
        c.textAlign = 'left';
        // The scenario's filter.
        const x = X(ownL), y = Y(ownC), s = 9;
        c.strokeStyle = '#fff';
        c.lineWidth = 5;
        c.beginPath();
        c.moveTo(x - s, y - s); c.lineTo(x + s, y + s); c.moveTo(x - s, y + s); c.lineTo(x + s, y - s);
        c.stroke();
        c.strokeStyle = '#e67e00';
        c.lineWidth = 2.5;
        c.stroke();
        c.restore();
      }],
      setCursor: [(u) => {
        const { left, top } = u.cursor;
        if (left === undefined || left < 0) return;
        const l = u.posToVal(left, 'x'), cc = u.posToVal(top, 'y');
        let i = 0, j = 0;
        while (i + 1 < nL && eL[i + 1] < l) i++;
        while (j + 1 < nC && eC[j + 1] < cc) j++;
        const r = rho(i, j);
        byId('map-readout').textContent =
          `L ${Number((L[i] * 1e6).toPrecision(4))} µH, C ${Number((C[j] * 1e6).toPrecision(4))} µF: spectral radius ${r === null ? '—' : r.toFixed(4)}${r !== null && r >= 1 ? ' (unstable)' : ''}`;
      }],
    },
  };
  const mapU = new uPlot(mapOpts, [[eL[0], eL[nL]], [null, null]], mapBox);
  page.plots.push({ id: 'map-plot', kind: 'map', u: mapU });

  // ---- colour bar: the spectral radius each colour stands for ------------------
  {
    const top = 2; // radii above are drawn in the darkest red
    const bar = el('canvas', { id: 'colour-bar', width: 110, height: mapOpts.height });
    byId('map-row').append(bar);
    const c = bar.getContext('2d');
    const { top: y0, height: h } = mapU.bbox;
    const dpr = devicePixelRatio || 1;
    const plotTop = y0 / dpr, plotH = h / dpr;
    const Yr = (r) => plotTop + plotH * (1 - r / top);
    for (let py = 0; py < plotH; py++) {
      const r = top * (1 - (py + 0.5) / plotH);
      c.fillStyle = colour(r);
      c.fillRect(8, plotTop + py, 22, 1);
    }
    c.strokeStyle = '#57606a';
    c.strokeRect(8.5, plotTop + 0.5, 22, plotH - 1);
    c.font = '12px sans-serif';
    c.fillStyle = '#1d1d1f';
    const ticks = [0, 0.25, 0.5, 0.75, 1, 1.5, 2];
    for (const r of ticks) {
      const y = Math.round(Yr(r)) + 0.5;
      c.beginPath();
      c.moveTo(30, y);
      c.lineTo(35, y);
      c.stroke();
      c.font = r === 1 ? 'bold 12px sans-serif' : '12px sans-serif';
      c.fillText(r === top ? '≥ 2' : String(r), 38, Math.min(plotTop + plotH - 2, Math.max(plotTop + 10, y + 4)));
    }
    c.lineWidth = 2;
    c.strokeStyle = '#000';
    c.beginPath();
    c.moveTo(4, Math.round(Yr(1)) + 0.5);
    c.lineTo(34, Math.round(Yr(1)) + 0.5);
    c.stroke();
    c.save();
    c.translate(100, plotTop + plotH / 2);
    c.rotate(-Math.PI / 2);
    c.textAlign = 'center';
    c.font = '12px sans-serif';
    c.fillText('spectral radius (stable below 1)', 0, 0);
    c.restore();
    page.colourBar = { id: 'colour-bar', min: 0, max: top, ticks, boundary: 1 };
  }

  byId('footer').textContent = `Drawn with uPlot ${D.uplot_version}, inlined into this page.`;
  page.ready = true;
})();
