// Builds the vsibench report page from the JSON block #vsi-data with uPlot.
// window.vsiReport tells a checker when the page is done (ready), which
// plots it drew and what went wrong (errors). This part opens the closure
// that the other parts of bench/report/page/report/ continue, concatenated
// in order (bench/report/CMakeLists.txt), with the data and the helpers.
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
  byId('scenario-source').textContent = 'Source: ' + D.scenario.source;
  byId('scenario').textContent = D.scenario.toml;

