// What the bench's three pages (the run's report, the loop analysis and the
// sweep) share, one version each: reading the page's data, building DOM
// elements, formatting numbers, ticks for a log axis and the lines drawn
// across a uPlot plot. Each page embeds this script before its own, which
// takes what it needs from window.vsiPage.
'use strict';

window.vsiPage = (function () {
  const byId = (id) => document.getElementById(id);
  const el = (tag, attrs, text) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  };
  // The page's data: the JSON block #vsi-data.
  const readData = () => JSON.parse(byId('vsi-data').textContent);
  // The object a checker reads as window[name]; every uncaught error's
  // message goes into its `errors`.
  const checker = (name, state) => {
    window[name] = state;
    window.addEventListener('error', (e) => state.errors.push(String(e.message)));
    return state;
  };

  // ---- number formatting ----------------------------------------------
  // Figures: five significant digits, integers as they are, a missing value
  // as a dash and a non-finite one as its name (NaN, Infinity).
  const fmtNum = (v) => {
    if (v === null || v === undefined) return '—';
    if (typeof v !== 'number') return String(v);
    if (!Number.isFinite(v)) return String(v);
    if (Number.isInteger(v) && Math.abs(v) < 1e9) return String(v);
    return String(Number(v.toPrecision(5)));
  };

  // ---- axes -----------------------------------------------------------
  // Ticks of a log axis at 1, 2 and 5 of each decade within [min, max].
  const decadeSplits = (min, max) => {
    const out = [];
    for (let e = Math.floor(Math.log10(min)); e <= Math.ceil(Math.log10(max)); e++) {
      for (const m of [1, 2, 5]) {
        const v = m * Math.pow(10, e);
        if (v >= min && v <= max) out.push(v);
      }
    }
    return out;
  };

  // ---- lines across a plot --------------------------------------------
  // A horizontal line across plot u at value v of scale `scaleKey`, in the
  // context's stroke, with `label` (if any) above its right end in the
  // context's fill and font; nothing where v lies outside the plot.
  const acrossLine = (u, v, scaleKey, label) => {
    const { ctx } = u;
    const { left, top, width, height } = u.bbox;
    const py = Math.round(u.valToPos(v, scaleKey, true)) + 0.5;
    if (!(py >= top && py <= top + height)) return;
    ctx.beginPath();
    ctx.moveTo(left, py);
    ctx.lineTo(left + width, py);
    ctx.stroke();
    if (label) ctx.fillText(label, left + width - ctx.measureText(label).width - 4 * devicePixelRatio, py - 3 * devicePixelRatio);
  };
  // The marker of one value of the x scale (a base or nominal value): a
  // dashed orange line from the top of plot u to its bottom, labelled
  // beside its top.
  const markerLine = (u, x, label) => {
    const { ctx } = u;
    const { top, height } = u.bbox;
    const px = Math.round(u.valToPos(x, 'x', true)) + 0.5;
    ctx.save();
    ctx.strokeStyle = ctx.fillStyle = '#e36209';
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.setLineDash([5 * devicePixelRatio, 3 * devicePixelRatio]);
    ctx.beginPath();
    ctx.moveTo(px, top);
    ctx.lineTo(px, top + height);
    ctx.stroke();
    ctx.font = `${11 * devicePixelRatio}px sans-serif`;
    ctx.fillText(label, px + 3 * devicePixelRatio, top + 12 * devicePixelRatio);
    ctx.restore();
  };

  return Object.freeze({ byId, el, readData, checker, fmtNum, decadeSplits, acrossLine, markerLine });
})();
