// Makes the studio's one HTML file: the page's template with its style, its script and the
// worker's source (the emscripten module with the wasm inside, then worker.js) put in place.
//   node assemble.mjs PAGE_DIR MODULE.js OUT.html
import fs from 'node:fs';
import path from 'node:path';

const [pageDir, modulePath, out] = process.argv.slice(2);
const read = (p) => fs.readFileSync(p, 'utf8');
// Text inside a <script> element must not close it.
const scriptSafe = (s) => s.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
const parts = {
  STYLE: read(path.join(pageDir, 'studio.css')),
  WORKER: scriptSafe(read(modulePath) + '\n' + read(path.join(pageDir, 'worker.js'))),
  SCRIPT: scriptSafe(read(path.join(pageDir, 'studio.js'))),
};
const html = read(path.join(pageDir, 'studio.html')).replace(/@@(STYLE|WORKER|SCRIPT)@@/g, (_, k) => parts[k]);
fs.writeFileSync(out + '.part', html);
fs.renameSync(out + '.part', out);
