// The report page's script, continued: the verdict line (PASS, FAIL, RUN
// FAILED or RUN COMPLETED, and each limit with its measured figure). The parts
// are concatenated in order (bench/report/CMakeLists.txt) into one closure,
// which start.js opens with the page's data and helpers.

  // ---- the verdict line ---------------------------------------------------
  // RUN FAILED when a signal stopped being finite; otherwise PASS or FAIL
  // by the scenario's limits, or "done" when it sets none; then the count
  // of warnings, which are listed below it.
  const F = D.figures || {};
  // The scenario's limits, each a check of one figure ("w0.thd_pct",
  // "e0.recovery_s", "peak_il_a", ...): those of a figure name, with the
  // window or event they are for.
  const LIMITS = Array.isArray(F.limits) ? F.limits : [];
  const limitsOf = (name) => LIMITS.map((l) => {
    const m = /^([we])(\d+)\.(.+)$/.exec(l.figure || '');
    return m ? { ...l, on: m[1], index: Number(m[2]), name: m[3] } : { ...l, on: null, index: null, name: l.figure };
  }).filter((l) => l.name === name);
  // Limits of one figure drawn as one line per distinct value (a key set
  // once applies to every window or event): met only where all are met.
  const limitGroups = (list, toValues, labelOf) => {
    const groups = new Map();
    for (const l of list) {
      const g = groups.get(l.limit) || { limit: l.limit, pass: true, figures: [] };
      g.pass = g.pass && !!l.pass;
      g.figures.push(l.figure);
      groups.set(l.limit, g);
    }
    return [...groups.values()].map((g) => ({ values: toValues(g.limit), pass: g.pass, label: `${labelOf(g.limit)} ${g.pass ? 'met' : 'FAILED'}` }));
  };
  const limitText = (l) => {
    const bound = l.bound === 'band' ? `|${l.figure}| ≤ ${fmtNum(l.limit)}` : `${l.figure} ≤ ${fmtNum(l.limit)}`;
    const got = l.measured === null || l.measured === undefined ? `not measured${l.note ? ': ' + l.note : ''}` : fmtNum(l.measured);
    return `${l.pass ? '✓' : '✗'} ${bound}: ${got}`;
  };
  const verdictLine = () => {
    const line = el('div', { class: 'line', id: 'verdict-line' });
    const badge = (cls, text) => line.append(el('span', { class: 'badge ' + cls, id: 'verdict-badge' }, text));
    const failedLimits = LIMITS.filter((l) => !l.pass);
    const verdict = F.failed || F.verdict === 'run failed' ? 'RUN FAILED'
      : LIMITS.length === 0 ? 'RUN COMPLETED' : failedLimits.length > 0 || F.verdict === 'fail' ? 'FAIL' : 'PASS';
    if (verdict === 'RUN FAILED') {
      line.classList.add('failed-run');
      badge('fail', verdict);
      const NF = F.non_finite || {};
      const signals = (NF.signals || []).join(', ') || 'a signal';
      const lost = typeof NF.message === 'string' && NF.message.startsWith('the loop lost control');
      line.append(el('span', { id: 'verdict-failure' }, lost
        ? `at t = ${fmtTime(NF.from_s)}: ${NF.message.replace(/ from t = .*$/, '')}; the figures after that time are not meaningful`
        : `at t = ${fmtTime(NF.from_s)}: ${signals} stopped being finite (NaN or infinite); ` +
          'the figures after that time are not meaningful'));
    } else if (verdict === 'RUN COMPLETED') {
      badge('done', verdict);
      line.append(el('span', { class: 'note' }, 'the scenario sets no limits, so there is nothing to pass or fail'));
    } else {
      badge(verdict === 'PASS' ? 'pass' : 'fail', verdict);
      line.append(el('span', { class: 'note' }, verdict === 'PASS'
        ? `all ${LIMITS.length} limit${LIMITS.length > 1 ? 's' : ''} met`
        : `${failedLimits.length} of ${LIMITS.length} limit${LIMITS.length > 1 ? 's' : ''} failed`));
    }
    // The failed limits first, then those met.
    for (const l of failedLimits.concat(LIMITS.filter((q) => q.pass))) {
      line.append(el('span', { class: 'limit ' + (l.pass ? 'ok' : 'bad'), 'data-figure': l.figure }, limitText(l)));
    }
    const nw = D.warnings.length;
    if (nw > 0) line.append(el('span', { class: 'note', id: 'verdict-warnings' }, `${nw} warning${nw > 1 ? 's' : ''} below`));
    byId('verdict').append(line);
    report.verdict = { verdict, limits: LIMITS.length, failed_limits: failedLimits.length, warnings: nw, failed: !!F.failed };
  };

