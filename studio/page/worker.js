// The studio's worker: the bench's units as WebAssembly (VsiStudio, the emscripten module
// above this text), called through their C API; one request at a time, answered with the
// API's JSON text. Progress of a run goes to the page as it comes.
'use strict';
const studio = VsiStudio({ onProgress: (f) => postMessage({ kind: 'progress', fraction: f }) });
studio.then((m) => {
  const api = {
    run: m.cwrap('vsi_studio_run', 'string', ['string', 'string', 'number']),
    analyse: m.cwrap('vsi_studio_analyse', 'string', ['string', 'string']),
    design: m.cwrap('vsi_studio_design', 'string', ['string', 'string', 'string', 'number', 'number']),
    defaults: m.cwrap('vsi_studio_default_scenario', 'string', []),
  };
  onmessage = (e) => {
    const q = e.data;
    const t0 = performance.now();
    let text;
    if (q.kind === 'run') text = api.run(q.toml, q.source, q.columns || 1200);
    else if (q.kind === 'analyse') text = api.analyse(q.toml, q.source);
    else if (q.kind === 'design') text = api.design(q.toml, q.source, q.poles || '', q.bandwidth, q.damping);
    else text = api.defaults();
    postMessage({ kind: q.kind, id: q.id, text, ms: performance.now() - t0 });
  };
  postMessage({ kind: 'ready' });
});
