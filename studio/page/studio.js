// The studio page: the scenario as TOML text, controls that rewrite its keys, and a worker that
// runs the bench's own units on it (worker.js); the waveforms, the spectrum, the poles, the loop
// map and the verdict drawn from what they answer. Nothing here computes a figure.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const FIELDS = [
    ['filter', 'L', 'L [µH]', 1e-6], ['filter', 'C', 'C [µF]', 1e-6], ['filter', 'rL', 'rL [Ω]', 1],
    ['inverter', 'fs', 'fs [kHz]', 1e3], ['inverter', 'vdc', 'vdc [V]', 1],
    ['reference', 'amplitude', 'reference [V]', 1], ['reference', 'frequency', 'frequency [Hz]', 1],
    ['run', 'duration', 'duration [s]', 1],
    ['block', 'K11', 'K11', 1], ['block', 'K12', 'K12', 1], ['block', 'K13', 'K13', 1], ['block', 'K1', 'K1', 1],
  ];
  const S = (window.vsiStudio = { ready: false, runs: 0, redraws: [], last: null, analysis: null, design: null });
  let toml = '', source = 'built-in default', worker = null, busy = false, pending = null, changedAt = 0, longTimer = 0;

  // ---- the scenario's text --------------------------------------------------------------------
  const sectionRange = (text, section) => {
    const lines = text.split('\n');
    let start = -1;
    for (let i = 0; i < lines.length; i++) {
      const h = lines[i].replace(/#.*/, '').trim();
      if (start < 0 && h === `[${section}]`) start = i;
      else if (start >= 0 && /^\[/.test(h)) return { lines, start, end: i };
    }
    return { lines, start, end: lines.length };
  };
  const keyLine = (r, key) => {
    for (let i = r.start + 1; i < r.end; i++) if (new RegExp(`^\\s*${key}\\s*=`).test(r.lines[i])) return i;
    return -1;
  };
  const getKey = (text, section, key) => {
    const r = sectionRange(text, section);
    if (r.start < 0) return null;
    const i = keyLine(r, key);
    if (i < 0) return null;
    const v = r.lines[i].replace(/#.*/, '').split('=')[1].trim();
    return Number(v);
  };
  const setKey = (text, section, key, value) => {
    const r = sectionRange(text, section);
    if (r.start < 0) return text.replace(/\n*$/, '\n') + `\n[${section}]\n${key} = ${value}\n`;
    const i = keyLine(r, key);
    if (i < 0) r.lines.splice(r.start + 1, 0, `${key} = ${value}`);
    else r.lines[i] = r.lines[i].replace(/=\s*[^#]*?(\s*(#.*)?)$/, `= ${value}$1`);
    return r.lines.join('\n');
  };
  // A TOML float for the field's text in its unit.
  const tomlNumber = (text, scale) => {
    let t = String(text).trim();
    if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(t)) return null;
    if (scale !== 1) return `${t}e${Math.round(Math.log10(scale))}`;
    return /[.eE]/.test(t) ? t : t + '.0';
  };

  // ---- the worker -----------------------------------------------------------------------------
  const startWorker = () => {
    const blob = new Blob([$('worker-source').textContent], { type: 'text/javascript' });
    worker = new Worker(URL.createObjectURL(blob));
    worker.onmessage = (e) => receive(e.data);
    busy = true;
  };
  const send = (q) => {
    if (busy) {
      if (q.kind === 'run') pending = q;
      return;
    }
    busy = true;
    S.sentAt = performance.now();
    worker.postMessage(q);
    if (q.kind === 'run') {
      clearTimeout(longTimer);
      longTimer = setTimeout(() => { $('progress').hidden = false; $('cancel').hidden = false; }, 300);
    }
  };
  const next = () => {
    busy = false;
    if (pending) {
      const q = pending;
      pending = null;
      send(q);
    }
  };
  const runScenario = () => send({ kind: 'run', toml, source, columns: 1200 });

  const receive = (m) => {
    if (m.kind === 'ready') {
      S.ready = true;
      busy = false;
      $('status').textContent = 'ready';
      if (pending) next();
      return;
    }
    if (m.kind === 'progress') {
      $('progress').value = m.fraction;
      $('status').textContent = `running… ${Math.round(m.fraction * 100)} %`;
      return;
    }
    const r = JSON.parse(m.text);
    if (m.kind === 'run') {
      clearTimeout(longTimer);
      $('progress').hidden = true;
      $('cancel').hidden = true;
      S.runs++;
      S.last = r;
      S.lastRunMs = m.ms;
      showRun(r);
      // The loop model of the same scenario, for the poles and the map.
      busy = false;
      if (r.ok && !pending) send({ kind: 'analyse', toml, source });
      else next();
      if (!r.ok) redrawn();
      return;
    }
    if (m.kind === 'analyse') {
      S.analysis = r.ok ? r : null;
      drawPoles();
      drawMap();
      redrawn();
      next();
      return;
    }
    if (m.kind === 'design') {
      S.design = r;
      showDesign(r);
      next();
    }
  };
  const redrawn = () => {
    requestAnimationFrame(() => {
      const ms = performance.now() - changedAt;
      S.redraws.push(ms);
      $('status').textContent = `ready (redrawn ${ms.toFixed(0)} ms after the change; run ${S.lastRunMs.toFixed(0)} ms)`;
      if (S.onRedraw) S.onRedraw(ms);
    });
  };
  $('cancel').onclick = () => {
    worker.terminate();
    pending = null;
    $('progress').hidden = true;
    $('cancel').hidden = true;
    $('status').textContent = 'cancelled; loading the bench again…';
    S.ready = false;
    startWorker();
  };

  // ---- results --------------------------------------------------------------------------------
  const showRun = (r) => {
    const msg = $('message');
    if (!r.ok) {
      msg.textContent = 'vsibench: ' + r.message;
      $('verdict').textContent = r.exit === 2 ? 'bad input' : 'RUN FAILED';
      $('verdict').className = 'failed';
      publish('studio-error', 'vsibench: ' + r.message);
      return;
    }
    msg.textContent = r.message ? 'vsibench: ' + r.message : '';
    const v = $('verdict');
    v.textContent = (r.verdict_line || `verdict: ${r.verdict.toUpperCase()} (no limits)`);
    v.className = r.verdict === 'pass' ? 'pass' : r.verdict === 'fail' ? 'fail' : r.verdict === 'none' ? 'none' : 'failed';
    $('table').textContent = r.table;
    $('figures-view').textContent = r.figures;
    drawWaves(r.waves);
    drawSpectrum(r.spectra);
    publish('figures-json', r.figures);
  };
  // The result as text in an element of its own, for scripts and headless browsers.
  const publish = (id, text) => {
    for (const old of ['figures-json', 'studio-error']) {
      const e = document.getElementById(old);
      if (e) e.remove();
    }
    const e = document.createElement('pre');
    e.id = id;
    e.textContent = text;
    e.hidden = true;
    document.body.appendChild(e);
  };

  // ---- plots ----------------------------------------------------------------------------------
  const axes = (c, x0, x1, y0, y1) => {
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    const L = 50, R = 10, T = 10, B = 24;
    const X = (x) => L + ((x - x0) / (x1 - x0 || 1)) * (c.width - L - R);
    const Y = (y) => c.height - B - ((y - y0) / (y1 - y0 || 1)) * (c.height - T - B);
    g.strokeStyle = '#999';
    g.strokeRect(L, T, c.width - L - R, c.height - T - B);
    g.fillStyle = '#333';
    g.font = '11px sans-serif';
    g.fillText(y1.toPrecision(3), 2, T + 8);
    g.fillText(y0.toPrecision(3), 2, c.height - B);
    g.fillText(x0.toPrecision(3), L, c.height - 6);
    g.fillText(x1.toPrecision(3), c.width - R - 40, c.height - 6);
    return { g, X, Y };
  };
  const drawWaves = (w) => {
    const c = $('waves');
    const sig = (n) => w.signals.find((s) => s.name === n);
    const vc = sig('vc'), vref = sig('vref');
    const finite = (a) => a.filter((x) => x !== null && isFinite(x));
    const all = finite([...vc.min, ...vc.max, ...vref.max, ...vref.min]);
    let lo = Math.min(...all), hi = Math.max(...all);
    if (!(hi > lo)) { lo = -1; hi = 1; }
    const t = w.t, t1 = t[t.length - 1] || 1;
    const { g, X, Y } = axes(c, 0, t1, lo, hi);
    const band = (s, colour) => {
      g.fillStyle = colour;
      for (let i = 0; i < t.length; i++) {
        if (s.min[i] === null || s.max[i] === null) continue;
        const x = X(t[i]);
        g.fillRect(x, Y(s.max[i]), 1.2, Math.max(1, Y(s.min[i]) - Y(s.max[i])));
      }
    };
    band(vref, 'rgba(120,120,120,0.7)');
    band(vc, 'rgba(41,128,185,0.8)');
    g.fillStyle = '#333';
    g.fillText('vc (blue) and vref (grey) [V] against t [s]', 60, 22);
  };
  const drawSpectrum = (spectra) => {
    const c = $('spectrum');
    const last = spectra[spectra.length - 1];
    if (!last || !last.harmonics_v.length) { c.getContext('2d').clearRect(0, 0, c.width, c.height); return; }
    const h = last.harmonics_v, f1 = h[0] || 1;
    const pct = h.slice(1).map((v) => (v === null ? 0 : (100 * v) / f1));
    const top = Math.max(0.1, ...pct);
    const { g, X, Y } = axes(c, 1.5, pct.length + 1.5, 0, top);
    g.fillStyle = '#8e44ad';
    pct.forEach((p, i) => g.fillRect(X(i + 2) - 2, Y(p), 4, Y(0) - Y(p)));
    g.fillStyle = '#333';
    g.fillText('harmonics 2… of vc [% of the fundamental], last window', 55, 22);
  };
  const drawPoles = () => {
    const c = $('poles-plot');
    const { g, X, Y } = axes(c, -1.2, 1.2, -1.2, 1.2);
    g.strokeStyle = '#2c3e50';
    g.beginPath();
    for (let a = 0; a <= 64; a++) {
      const p = [X(Math.cos((a / 32) * Math.PI)), Y(Math.sin((a / 32) * Math.PI))];
      a === 0 ? g.moveTo(...p) : g.lineTo(...p);
    }
    g.stroke();
    const mark = (poles, colour) => {
      g.strokeStyle = colour;
      for (const z of poles) {
        const x = X(z.re), y = Y(z.im);
        g.beginPath(); g.moveTo(x - 4, y - 4); g.lineTo(x + 4, y + 4); g.moveTo(x - 4, y + 4); g.lineTo(x + 4, y - 4); g.stroke();
      }
    };
    if (S.analysis) for (const p of S.analysis.analysis.operating_points) mark(p.poles, '#c0392b');
    if (S.design && S.design.ok) mark(S.design.design.design.achieved || [], '#27ae60');
    g.fillStyle = '#333';
    g.fillText('poles (red: present, green: designed)', 52, 22);
  };
  const drawMap = () => {
    const c = $('map');
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    if (!S.analysis) return;
    const m = S.analysis.map, nL = m.L.length, nC = m.C.length;
    const w = c.width / nL, h = c.height / nC;
    for (let j = 0; j < nC; j++) {
      for (let i = 0; i < nL; i++) {
        const r = m.radius[j * nL + i];
        g.fillStyle = r === null ? '#000' : r < 1 ? `rgb(${Math.round(80 * r)},${Math.round(120 + 60 * r)},230)` : 'rgb(210,70,50)';
        g.fillRect(i * w, c.height - (j + 1) * h, w + 0.5, h + 0.5);
      }
    }
    // The scenario's L and C on the log grids.
    const f = S.analysis.analysis.filter;
    const lx = (Math.log(f.L / m.L[0]) / Math.log(m.L[nL - 1] / m.L[0])) * c.width;
    const cy = c.height - (Math.log(f.C / m.C[0]) / Math.log(m.C[nC - 1] / m.C[0])) * c.height;
    g.strokeStyle = '#e67e00';
    g.lineWidth = 2;
    g.strokeRect(lx - 5, cy - 5, 10, 10);
    g.lineWidth = 1;
    g.fillStyle = '#fff';
    g.fillText('spectral radius over L × C (red: unstable)', 4, 12);
  };

  // ---- controls -------------------------------------------------------------------------------
  const fillFields = () => {
    for (const [section, key, , scale] of FIELDS) {
      const v = getKey(toml, section, key);
      const input = $(`f-${section}-${key}`);
      input.value = v === null || !isFinite(v) ? '' : String(+(v / scale).toPrecision(12));
      if (section === 'block' && v === null && S.analysis) {
        input.placeholder = String(S.analysis.analysis.gains[key]);
      }
    }
  };
  const setScenario = (text, name) => {
    toml = text;
    source = name;
    $('toml').value = toml;
    fillFields();
    showCommand();
  };
  const showCommand = () => {
    const block = /^\s*\[block\]/m.test(toml) ? ' --fmu vsi_servo.fmu' : '';
    const file = source === 'built-in default' ? '' : ` --scenario ${source}`;
    $('command').textContent = `vsibench${block}${file} --json figures.json`;
  };
  const changed = () => {
    changedAt = performance.now();
    $('toml').value = toml;
    showCommand();
    runScenario();
  };
  const buildFields = () => {
    const box = $('fields');
    for (const [section, key, label, scale] of FIELDS) {
      const l = document.createElement('label');
      l.textContent = label + ' ';
      const input = document.createElement('input');
      input.type = 'number';
      input.step = 'any';
      input.id = `f-${section}-${key}`;
      input.addEventListener('input', () => {
        const v = tomlNumber(input.value, scale);
        if (v === null) return;
        if (source === 'built-in default') source = 'scenario.toml';
        toml = setKey(toml, section, key, v);
        changed();
      });
      l.appendChild(input);
      box.appendChild(l);
    }
    $('toml').addEventListener('change', () => {
      toml = $('toml').value;
      fillFields();
      changed();
    });
  };
  const download = (name, text) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    a.download = name;
    a.click();
  };
  $('export-scenario').onclick = () => download(source === 'built-in default' ? 'scenario.toml' : source, toml);
  $('export-block').onclick = () => {
    if (S.design && S.design.ok) download('block.toml', S.design.toml);
    else $('design-message').textContent = 'design gains first';
  };
  $('design').onclick = () => {
    const poles = $('poles').value.trim();
    send({ kind: 'design', toml, source, poles, bandwidth: Number($('bandwidth').value), damping: Number($('damping').value) });
  };
  const showDesign = (r) => {
    const m = $('design-message');
    if (!r.ok) { m.textContent = 'vsibench: ' + r.message; return; }
    m.textContent = r.table;
    // The designed gains into the scenario's [block] section, and a run with them.
    for (const k of ['K11', 'K12', 'K13', 'K1']) {
      const v = r.design.gains[k];
      toml = setKey(toml, 'block', k, String(v).includes('.') || String(v).includes('e') ? String(v) : v + '.0');
    }
    if (source === 'built-in default') source = 'scenario.toml';
    fillFields();
    changed();
    drawPoles();
  };
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const f = e.dataTransfer.files[0];
    if (!f) return;
    setScenario(await f.text(), f.name);
    changed();
  });

  // ---- start: the scenario of the URL's fragment, or the built-in default -----------------------
  const fromFragment = () => {
    const params = new URLSearchParams(location.hash.replace(/^#/, '').replace(/\+/g, '%2B'));
    if (!params.has('scenario')) return null;
    return { text: params.get('scenario'), name: params.get('name') || 'scenario.toml' };
  };
  buildFields();
  startWorker();
  const start = (m) => {
    if (m.kind !== 'defaults') return receive(m);
    const d = JSON.parse(m.text).toml;
    S.defaultToml = d;
    const f = fromFragment();
    if (f) setScenario(f.text, f.name);
    else setScenario(d, 'built-in default');
    worker.onmessage = (e) => receive(e.data);
    busy = false;
    changed();
  };
  worker.onmessage = (e) => {
    if (e.data.kind === 'ready') { S.ready = true; $('status').textContent = 'ready'; worker.postMessage({ kind: 'defaults' }); return; }
    start(e.data);
  };
  window.addEventListener('hashchange', () => {
    const f = fromFragment();
    if (f) { setScenario(f.text, f.name); changed(); }
  });
  S.setField = (section, key, text) => {
    const input = $(`f-${section}-${key}`);
    input.value = text;
    input.dispatchEvent(new Event('input'));
  };
})();
