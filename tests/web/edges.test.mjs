// The module's edges under node: every grid size answered (the sizes whose sums once wrapped in
// WebAssembly's 32-bit size_t and trapped included), bad arguments refused with gas-replay's
// words and the right kind, a closed session refusing every call, and field views that go
// empty once the memory under them may have moved.
//   GAS_WEB_MODULE=build-web/package/gas-solver.js node --test tests/web
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const { createSession, GasSolverError } =
  await import(pathToFileURL(resolve(process.env.GAS_WEB_MODULE)).href);

// A grid's memory from its documented layout: the simulation's fields 60 bytes a cell (below),
// its checkpoint read back 32 and the 2D canvas's picture 4, all in the 2^31 bytes of the
// module's heap. The largest grid that runs and loads back lies within 1% of the bound on n
// (2% of the bytes: the module's own code, data and allocator's overhead), and none above it.
const BYTES_A_CELL = 60 + 32 + 4;
const evenBelow = (x) => 2 * Math.floor(x / 2);
const BOUND = evenBelow(Math.sqrt(2 ** 31 / BYTES_A_CELL)); // 4728
const SURELY_LOADABLE = evenBelow(0.99 * BOUND);

// What the simulation's fields take, from its documented layout: six n × n fields, six
// transform fields of n (n + 2) and three padded ones of (n + 1)², in floats.
const fieldGiB = (n) => 4 * (6 * n * n + 6 * n * (n + 2) + 3 * (n + 1) ** 2) / 2 ** 30;
// A load's reserve: the checkpoint's 32-byte header, 52 of settings, six grid and two transform
// fields of floats, the reader's one byte more, and the 2D canvas's n × n RGBA.
const reserveMiB = (n) => (32 + 52 + 4 * (6 * n * n + 2 * n * (n + 2)) + 1 + 4 * n * n) / 2 ** 20;

async function refusal(promise) {
  try {
    (await promise).close();
  } catch (e) {
    assert.ok(e instanceof GasSolverError, String(e));
    return e;
  }
  assert.fail('not refused');
}

// attention: the memory's limits and the views' emptying are the one-thread core's (threads: 1):
// the threaded core's workers take memory of their own, and its shared memory never moves.
test('a grid the memory cannot hold is refused with the true figure, never a trap', async () => {
  for (const n of [8500, 9000, 10000, 11000, 12000, 13000, 15000, 17000, 30000, 45000, 46338]) {
    const e = await refusal(createSession({ grid: n, threads: 1 }));
    assert.equal(e.kind, 'memory', `${n}: ${e.message}`);
    const [, gib] = new RegExp(`^grid size ${n} needs ([0-9.]+) GiB of memory for its fields, ` +
                               'which cannot be allocated$').exec(e.message) ?? [];
    assert.ok(gib !== undefined, e.message);
    assert.ok(Math.abs(Number(gib) - fieldGiB(n)) <= 0.051, `${n}: ${gib} GiB, not ${fieldGiB(n)}`);
  }
});

async function accepted(n) {
  try {
    (await createSession({ grid: n, threads: 1 })).close();
    return true;
  } catch (e) {
    assert.equal(e.kind, 'memory', `${n}: ${e.message}`);
    return false;
  }
}

test('the largest grid accepted loads its own checkpoint back; the next is refused', async () => {
  let accepts = SURELY_LOADABLE, refuses = BOUND + 2;
  assert.ok(await accepted(accepts), `${accepts} refused`);
  assert.ok(!(await accepted(refuses)), `${refuses} accepted`);
  while (refuses - accepts > 2) {
    const middle = evenBelow((accepts + refuses) / 2);
    if (await accepted(middle)) accepts = middle;
    else refuses = middle;
  }
  const largest = await createSession({ grid: accepts, threads: 1 });
  largest.run('reshape 100 100\nstroke 10 10 90 90\nframe 1\nsave own.chk\nload own.chk\n');
  assert.equal(largest.field('density').length, accepts ** 2);
  largest.close();
  const e = await refusal(createSession({ grid: refuses, threads: 1 }));
  assert.equal(e.kind, 'memory');
  assert.equal(e.message, `grid size ${refuses}: loading its checkpoint back beside its 2D canvas ` +
                          `picture needs ${reserveMiB(refuses).toFixed(1)} MiB of memory, which ` +
                          'cannot be allocated');
});

// Each bad argument: the call, gas-replay's words for it, and the kind of the refusal.
const BAD_GRIDS = [
  [4294967396, 'grid size 4294967396: at most 46338 cells a side'],
  [2147483656, 'grid size 2147483656: at most 46338 cells a side'],
  [1e20, 'grid size 100000000000000000000: at most 46338 cells a side'],
  [-2147483656, 'grid size -2147483656: a grid is even and at least 8 cells a side'],
  [1.5, 'grid size 1.5: a grid is a whole number'],
  [NaN, 'grid size NaN: a grid is a whole number'],
  ['100', "grid size '100': a grid is a whole number"],
  [7, 'grid size 7: a grid is even and at least 8 cells a side'],
  [46340, 'grid size 46340: at most 46338 cells a side'],
];

test('bad grid sizes are refused, quoting what was given', async () => {
  for (const [grid, message] of BAD_GRIDS) {
    const e = await refusal(createSession({ grid }));
    assert.equal(e.message, message);
    assert.equal(e.kind, 'argument', message);
  }
});

const BAD_CALLS = [
  [(s) => s.frame(-1), 'frame: number out of range: -1 (from 0 to 1000000000)', 'argument'],
  [(s) => s.frame(1000000001), 'frame: number out of range: 1000000001 (from 0 to 1000000000)', 'argument'],
  [(s) => s.frame(2 ** 32 + 1), 'frame: number out of range: 4294967297 (from 0 to 1000000000)', 'argument'],
  [(s) => s.frame(1.5), 'frame: not a whole number: 1.5', 'argument'],
  [(s) => s.frame('3'), "frame: not a whole number: '3'", 'argument'],
  [(s) => s.drag(2 ** 31, 0), 'drag: number out of range: 2147483648 (from -2147483648 to 2147483647)', 'argument'],
  [(s) => s.drag(0, -(2 ** 31) - 1), 'drag: number out of range: -2147483649 (from -2147483648 to 2147483647)', 'argument'],
  [(s) => s.drag(1e21, 0), 'drag: number out of range: 1000000000000000000000 (from -2147483648 to 2147483647)', 'argument'],
  [(s) => s.drag(0.5, 0), 'drag: not a whole number: 0.5', 'argument'],
  [(s) => s.reshape(Infinity, 5), 'reshape: not a whole number: Infinity', 'argument'],
  [(s) => s.reshape(4294967396, 5), 'reshape: number out of range: 4294967396 (from -2147483648 to 2147483647)', 'argument'],
  [(s) => s.key('ab'), 'key takes one character: ab', 'argument'],
  [(s) => s.key('\u0100'), 'key takes one character: \u0100', 'argument'],
  [(s) => s.key(''), 'key takes one character: ', 'argument'],
  [(s) => s.field('pressure'), /^unknown field: pressure \(fields: velocity_x/, 'argument'],
  [(s) => s.run('fram 1\n'), /^line 1: unknown command: fram /, 'argument'],
  [(s) => s.run('load missing.chk\n'), 'line 1: missing.chk: cannot open: No such file or directory', 'file'],
  [(s) => s.readFile('missing.chk'), 'cannot read missing.chk: No such file or directory', 'file'],
  [(s) => s.writeFile('/no/such/folder/a.chk', 'x'), /^cannot write \/no\/such\/folder\/a\.chk/, 'file'],
  [(s) => s.snapshot(), 'snapshot needs a window of 1 to 8192 pixels a side (reshape first), not 0x0', 'argument'],
  [(s) => s.run('reshape 10 10\nsnapshot a.png\n'), /^line 2: pictures need WebGL 2/, 'external'],
  [(s) => s.draw(), 'the session has no canvas to draw on', 'argument'],
];

test('bad arguments are refused with gas-replay\'s words and the kind of the mistake', async () => {
  const session = await createSession({ grid: 16 });
  const before = session.run('state\n');
  for (const [call, message, kind] of BAD_CALLS) {
    assert.throws(() => call(session), (e) => {
      assert.ok(e instanceof GasSolverError, String(e));
      if (typeof message === 'string') assert.equal(e.message, message);
      else assert.match(e.message, message);
      assert.equal(e.kind, kind, e.message);
      return true;
    });
  }
  assert.equal(session.run('reshape 0 0\nstate\n'), before, 'a refused call changes nothing');
  session.close();
});

test('wasmUrl names the core\'s wasm elsewhere, and a wrong one is refused by kind', async () => {
  const wasm = new URL('gas-solver-core.wasm', pathToFileURL(resolve(process.env.GAS_WEB_MODULE)));
  const session = await createSession({ grid: 16, wasmUrl: wasm });
  assert.equal(session.grid, 16);
  session.close();
  const missing = await refusal(createSession({ wasmUrl: 'no/such/core.wasm' }));
  assert.equal(missing.kind, 'file');
  assert.match(missing.message, /^cannot load file:.*no\/such\/core\.wasm: ENOENT/);
  const notWasm = await refusal(createSession({ wasmUrl: new URL('gas-solver.js', wasm) }));
  assert.equal(notWasm.kind, 'external');
  assert.match(notWasm.message, /^cannot load file:.*gas-solver\.js: /);
  const wrong = await refusal(createSession({ wasmUrl: 'http://[' }));
  assert.equal(wrong.message, "wasmUrl: not a URL: 'http://['");
});

test('a frame whose picture fails stops the animation and says why', async () => {
  // A canvas of no WebGL whose 2D drawing cannot be done here: node has no canvases to draw on.
  // attention: the runtime's context call checks its result against the browser's class.
  globalThis.WebGLRenderingContext ??= class {};
  const canvas = { width: 40, height: 40, getContext: (kind) => (kind === '2d' ? {} : null) };
  const printed = [];
  const session = await createSession({ grid: 16, canvas, paused: false, print: (t) => printed.push(t) });
  assert.equal(session.drawing, '2d');
  for (let waited = 0; waited < 100 && !session.paused; ++waited)
    await new Promise((done) => setTimeout(done, 20));
  assert.equal(session.paused, true, 'the animation goes on');
  assert.equal(printed.length, 1);
  assert.match(printed[0], /^the animation stopped: .+\n$/);
  session.close();
});

test('frame(0) runs none, and the Latin-1 keys act as no key at all, as in the window', async () => {
  const session = await createSession({ grid: 16 });
  const before = session.run('state\n');
  session.frame(0);
  for (let code = 128; code <= 255; ++code) session.key(String.fromCharCode(code));
  session.reshape(-5, -5); // as gas-replay's reshape -5 -5
  assert.equal(session.run('state\n'), before.replace('window=0x0', 'window=-5x-5'));
  session.close();
});

test('a closed session refuses every call', async () => {
  const session = await createSession({ grid: 16 });
  session.close();
  session.close(); // twice is harmless
  const calls = {
    run: (s) => s.run('state'), frame: (s) => s.frame(), key: (s) => s.key('a'),
    drag: (s) => s.drag(1, 2), reshape: (s) => s.reshape(10, 10), pause: (s) => s.pause(),
    resume: (s) => s.resume(), printQuickHelp: (s) => s.printQuickHelp(), draw: (s) => s.draw(),
    field: (s) => s.field('density'), snapshot: (s) => s.snapshot(),
    readFile: (s) => s.readFile('a'), writeFile: (s) => s.writeFile('a', 'b'), grid: (s) => s.grid,
    brush: (s) => s.brush, 'brush =': (s) => { s.brush = 'cell'; },
  };
  for (const [name, call] of Object.entries(calls))
    assert.throws(() => call(session), { name: 'GasSolverError', message: 'the session is closed' }, name);
});

test('a field view is emptied by every call that may move the memory under it', async () => {
  const session = await createSession({ grid: 64, threads: 1 });
  session.run('save small.chk\n');
  const grown = await createSession({ grid: 128, threads: 1 });
  grown.run('save large.chk\n');
  session.writeFile('large.chk', grown.readFile('large.chk'));
  grown.close();
  for (const [what, call] of [['run', (s) => s.run('state\n')], ['a refused run', (s) => {
    assert.throws(() => s.run('fly\n'));
  }], ['a load of a larger grid', (s) => s.run('load large.chk\n')],
  ['a load of a smaller grid', (s) => s.run('load small.chk\n')], ['close', (s) => s.close()]]) {
    const view = session.field('density');
    assert.ok(view.length > 0);
    const kept = session.field('velocity_x');
    session.frame(1); // a frame moves nothing
    assert.equal(kept.length, view.length);
    call(session);
    assert.equal(view.length, 0, what);
    assert.equal(kept.length, 0, what);
  }
});
