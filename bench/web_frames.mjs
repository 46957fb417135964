// The browser build's frame time under node against the native gas-replay, side by side: on one
// thread both, then the threaded core on its default threads against gas-replay's default team;
// the same script (the scripted stirring in a 500 x 500 window after 200 frames), run in turns, R
// repetitions, medians. The native figure is the time of a run with N more frames less that of
// the same run without them, so that neither start-up nor planning counts.
//   node bench/web_frames.mjs GAS_REPLAY GAS_SOLVER_JS [GRID...]      (default 100 256 512)
import { spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [replay, module, ...grids] = process.argv.slice(2);
const { createSession } = await import(pathToFileURL(resolve(module)).href);
const REPETITIONS = 7;
const START = 'reshape 500 500\nkey a\nframe 200\n';
// attention: the native figure is a difference of two runs, whose start-up varies by tenths of a
// second; 200 frames at least (about 1 s native at 512) keep that variation small beside it.
const framesFor = (n) => Math.max(200, Math.round(1e7 / (n * n))); // 1000 at 100: 0.2 s native

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// `threads`: a count, or 0 for gas-replay's default.
function nativeSeconds(n, frames, threads) {
  const counted = threads > 0 ? ['--threads', String(threads)] : [];
  const run = (script) => {
    const started = process.hrtime.bigint();
    const result = spawnSync(replay, ['--quiet', ...counted, '--grid', String(n), '-'],
                             { input: script });
    if (result.status !== 0) throw new Error(`gas-replay failed: ${result.stderr}`);
    return Number(process.hrtime.bigint() - started) / 1e9;
  };
  return run(START + `frame ${frames}\n`) - run(START);
}

console.log(`load average before: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('grid  frames  threads  wasm (node) ms  native ms  ratio');
for (const n of (grids.length ? grids : ['100', '256', '512']).map(Number)) {
  const frames = framesFor(n);
  for (const threads of [1, 0]) {
    const session = await createSession({ grid: n, threads });
    session.run(START);
    const wasm = [], native = [];
    for (let r = 0; r < REPETITIONS; ++r) {
      const started = performance.now();
      session.frame(frames);
      wasm.push((performance.now() - started) / frames);
      native.push((nativeSeconds(n, frames, threads) * 1000) / frames);
    }
    const used = threads > 0 ? String(threads) : `${session.threads} (default)`;
    session.close();
    const w = median(wasm), m = median(native);
    console.log(`${String(n).padStart(4)}  ${String(frames).padStart(6)}  ${used.padStart(7)}  ` +
                `${w.toFixed(3).padStart(14)}  ${m.toFixed(3).padStart(9)}  ${(w / m).toFixed(2).padStart(5)}`);
  }
}
console.log(`load average after: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
