// The report page's script, continued: the tables of figures (per window, per
// event, for the run), then the verdict line drawn above them. The parts are
// concatenated in order (bench/report/CMakeLists.txt) into one closure, which
// start.js opens with the page's data and helpers.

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

