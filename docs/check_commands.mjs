// Runs the shell commands of the documentation pages (README.md and
// docs/*.md) as a reader would, and fails naming the page and line of each
// that does not run.
//
//   node docs/check_commands.mjs REPO_ROOT BUILD_DIR
//
// A command is a fenced block whose info string is `sh`. Each block runs on
// its own, as one bash script with `set -eE -o pipefail` (the first command
// that fails ends it), in a fresh copy of REPO_ROOT/examples/, with stdin
// closed, and with
//   PATH      BUILD_DIR/bench/cli first, so `vsibench` is this build's;
//   VSI_REPO  a folder that stands for the repository: every entry of
//             REPO_ROOT but build/, and build/default leading to BUILD_DIR,
//             so `$VSI_REPO/build/default/...` names this build's files.
// A block that runs longer than DOCS_BLOCK_TIMEOUT seconds (default 300: a
// guard against a hang, not a measure of speed) is killed with its
// processes and fails.
//
// A block that cannot run here says why on its fence, in words the reader
// of the page sees: ```sh not-run: needs a Slurm cluster
// The reason is required. Fences of other shells (bash, shell, console,
// zsh) are refused, so that no command escapes the check.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [root, buildDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
if (!root || !buildDir) {
  console.error('usage: node docs/check_commands.mjs REPO_ROOT BUILD_DIR');
  process.exit(2);
}
const timeoutSeconds = Number(process.env.DOCS_BLOCK_TIMEOUT || 300);
const pages = ['README.md', ...fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).sort().map((f) => `docs/${f}`)];

/** The fenced blocks of a page: info string, the line of the opening fence, and the text. */
const blocksOf = (text) => {
  const blocks = [];
  let open = null;
  text.split('\n').forEach((line, i) => {
    const fence = /^\s*```(.*)$/.exec(line);
    if (open && fence && fence[1].trim() === '') {
      blocks.push(open);
      open = null;
    } else if (open) open.lines.push(line);
    else if (fence) open = { info: fence[1].trim(), line: i + 1, lines: [] };
  });
  return blocks;
};

/** What a block's info string asks: { run: true }, { run: false, reason }, or { problem }. */
const readFence = (info) => {
  const m = /^(\S*)\s*(.*)$/.exec(info);
  const [lang, rest] = [m[1], m[2]];
  if (/^(bash|shell|console|zsh|shell-session)$/.test(lang)) return { problem: `a shell block fenced '${lang}': fence it 'sh' so that it is run (or marked not-run)` };
  if (lang !== 'sh') return { skip: true };
  if (rest === '') return { run: true };
  const marker = /^not-run:\s*(.*)$/.exec(rest);
  if (!marker) return { problem: `'${rest}' after 'sh' on the fence: the only marker is 'not-run: REASON'` };
  if (!/\p{L}{2,}/u.test(marker[1])) return { problem: "a 'not-run:' marker without a reason: say in words why the block is not run" };
  return { run: false, reason: marker[1] };
};

/** A folder standing for the repository, with build/default leading to this build. */
const makeRepositoryView = (scratch) => {
  const view = path.join(scratch, 'repository');
  fs.mkdirSync(path.join(view, 'build'), { recursive: true });
  for (const entry of fs.readdirSync(root)) {
    if (entry !== 'build') fs.symlinkSync(path.join(root, entry), path.join(view, entry));
  }
  fs.symlinkSync(buildDir, path.join(view, 'build', 'default'));
  return view;
};

/** Runs one block; resolves to { status, output, timedOut }. */
const runBlock = (script, cwd, env) =>
  new Promise((resolve) => {
    const child = spawn('bash', ['-e', '-E', '-o', 'pipefail', '-c', script, 'docs-block'], { cwd, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    let timedOut = false;
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // the group has already ended
      }
    }, timeoutSeconds * 1000);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ status: code ?? signal, output, timedOut });
    });
  });

/** The last lines of a block's output, indented under its failure. */
const tail = (output, n = 60) => {
  const lines = output.replace(/\n$/, '').split('\n');
  const shown = lines.length > n ? [`... (${lines.length - n} lines before)`, ...lines.slice(-n)] : lines;
  return shown.map((l) => `    | ${l}`).join('\n');
};

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'docs-commands-'));
const failures = [];
let ran = 0;
let notRun = 0;
try {
  const env = { ...process.env, PATH: `${path.join(buildDir, 'bench', 'cli')}:${process.env.PATH}`, VSI_REPO: makeRepositoryView(scratch) };
  delete env.CDPATH;
  let n = 0;
  for (const page of pages) {
    for (const block of blocksOf(fs.readFileSync(path.join(root, page), 'utf8'))) {
      const where = `${page}:${block.line}`;
      const fence = readFence(block.info);
      if (fence.skip) continue;
      if (fence.problem) {
        failures.push(`${where}: ${fence.problem}`);
        continue;
      }
      if (!fence.run) {
        notRun += 1;
        continue;
      }
      // Each bash line number maps to its line on the page: the trap names it.
      const trap = `trap 'echo "docs_commands: exit status $? at ${where.replace(/:\d+$/, '')}:$((LINENO + ${block.line - 1}))" >&2' ERR`;
      const script = `${trap}\n${block.lines.join('\n')}\n`;
      const cwd = path.join(scratch, `block-${++n}`);
      fs.cpSync(path.join(root, 'examples'), cwd, { recursive: true });
      const started = Date.now();
      const result = await runBlock(script, cwd, env);
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      ran += 1;
      if (result.timedOut) failures.push(`${where}: the block ran longer than ${timeoutSeconds} s and was killed; its output:\n${tail(result.output)}`);
      else if (result.status !== 0) failures.push(`${where}: the block exited with status ${result.status}; its output:\n${tail(result.output)}`);
      else console.log(`${where}: ran in ${seconds} s`);
      fs.rmSync(cwd, { recursive: true, force: true });
    }
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}

for (const f of failures) console.error(f);
if (failures.length) process.exit(1);
console.log(`docs: ${ran} shell blocks ran, ${notRun} marked not-run`);
