// The browser's build under node against the native gas-replay: the same scripts give the same
// state lines and dumps within a relative L2 of 1e-4 + 1e-6 × frames (two faithful float builds
// with other FFTW codelets drift apart that slowly; a wrong sign shows 1e-3 within a few hundred
// frames), the same messages for bad lines, checkpoints that cross both ways, and writable views.
//   GAS_REPLAY=build/gas-replay GAS_WEB_MODULE=build-web/package/gas-solver.js node --test tests/web
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const replay = process.env.GAS_REPLAY;
const { createSession, GasSolverError } =
  await import(pathToFileURL(resolve(process.env.GAS_WEB_MODULE)).href);

// Runs `script` with the native gas-replay in `folder`: its exit status, output and message.
function native(script, { grid = 100, brush = 'area', folder } = {}) {
  const file = join(folder, 'script.txt');
  writeFileSync(file, script);
  const run = spawnSync(replay, ['--quiet', '--threads', '1', '--grid', String(grid), '--brush', brush, file],
                        { cwd: folder, encoding: 'utf8', maxBuffer: 1 << 30 });
  return { status: run.status, out: run.stdout, error: run.stderr };
}

function withFolder(use) {
  const folder = mkdtempSync(join(tmpdir(), 'gas-web-'));
  try {
    return use(folder);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// `out`'s lines: state lines as text, dumps as arrays of numbers by field name, in order.
function lines(out) {
  return out.trimEnd().split('\n').map((line) => {
    const words = line.split(' ');
    return words[0] === 'state' || words[0] === 'dt' ? line
                                 : { field: words[0], values: words.slice(1).map(Number) };
  });
}

function relativeL2(values, reference) {
  let difference = 0, norm = 0;
  for (let k = 0; k < reference.length; ++k) {
    difference += (values[k] - reference[k]) ** 2;
    norm += reference[k] ** 2;
  }
  return norm === 0 ? Math.sqrt(difference) : Math.sqrt(difference / norm);
}

const keys = (key, count) => `key ${key}\n`.repeat(count);

// Each script with its grid and the frames it runs, which set its bound.
const SCRIPTS = [
  { name: 'a stroke and 40 frames', grid: 100, frames: 40,
    script: 'reshape 500 500\nstroke 100 100 400 380\nframe 40\nstate\n' +
            'dump density\ndump velocity_x\ndump velocity_y\n' },
  { name: 'the scripted stirring, keys and 1000 frames', grid: 100, frames: 1000,
    script: 'reshape 500 500\nkey a\nframe 600\nkey t\nkey t\nkey w\nkey v\nkey y\nframe 400\n' +
            'state\ndump density\ndump velocity_y\ndump density_source\n' },
  { name: 'a negative step that comes to rest, and back', grid: 64, frames: 120,
    script: 'reshape 300 200\nstroke 20 20 280 180\nframe 20\n' + keys('t', 520) + 'frame 50\n' +
            'state\n' + keys('y', 540) + 'stroke 280 20 20 180\nframe 50\nstate\n' +
            'dump velocity_x\ndump density\n' },
  { name: 'a save, more frames and a load', grid: 128, frames: 60,
    script: 'reshape 500 400\nstroke 50 50 450 350 60\nframe 30\nsave a.chk\nframe 10\n' +
            'load a.chk\nframe 20\nstate\ndump density\ndump spectral_x\ndump force_y\n' },
  { name: 'a 256 x 256 grid', grid: 256, frames: 30,
    script: 'reshape 512 512\nstroke 10 500 500 10\nkey a\nframe 30\nstate\ndump density\n' +
            'dump velocity_x\n' },
];

test('the same scripts give the same state lines and dumps within the bound', async (t) => {
  const figures = [];
  for (const { name, grid, frames, script } of SCRIPTS) {
    const expected = withFolder((folder) => native(script, { grid, folder }));
    assert.equal(expected.status, 0, expected.error);
    const session = await createSession({ grid });
    const got = lines(session.run(script));
    session.close();
    const want = lines(expected.out);
    assert.equal(got.length, want.length, name);
    const bound = 1e-4 + 1e-6 * frames;
    for (let k = 0; k < want.length; ++k) {
      if (typeof want[k] === 'string') {
        assert.equal(got[k], want[k], `${name}: line ${k + 1}`);
        continue;
      }
      assert.equal(got[k].field, want[k].field);
      assert.equal(got[k].values.length, want[k].values.length);
      const error = relativeL2(got[k].values, want[k].values);
      figures.push(`${name}: ${want[k].field} ${error.toExponential(2)} (bound ${bound.toExponential(2)})`);
      assert.ok(error <= bound, `${name}: ${want[k].field} differs by ${error}, over ${bound}`);
    }
  }
  for (const figure of figures) t.diagnostic(`relative L2 against gas-replay: ${figure}`);
});

test('a bad line stops the run with gas-replay\'s message, after the lines before it', async () => {
  const BAD = [
    'reshape 10 10\nstate\nfram 3\nstate\n',
    'key tt\n',
    'state\nload missing.chk\n',
    'export nosuch field.npy\n',
    'frame -1\n',
    'snapshot picture.png\n',
    'drag 1\nstate\n',
    'state\nfr\0ame\nstate\n',
  ];
  for (const script of BAD) {
    const session = await createSession();
    const expected = withFolder((folder) => native(script, { folder }));
    assert.equal(expected.status, 2, script);
    assert.throws(() => session.run(script), (e) => {
      assert.ok(e instanceof GasSolverError && e instanceof Error);
      assert.equal(`gas-replay: ${e.message}\n`, expected.error, script);
      assert.equal(e.printed, expected.out, script);
      return true;
    });
    session.close();
  }
  const session = await createSession();
  await assert.rejects(createSession({ grid: 7 }), /grid size 7: a grid is even and at least 8/);
  assert.throws(() => session.field('pressure'), /pressure/);
  assert.throws(() => session.readFile('nothing.chk'), /cannot read nothing\.chk/);
  session.close();
});

test('the brush: an option and a property, as gas-replay\'s --brush and command', async () => {
  const script = 'reshape 300 300\nstroke 20 150 280 150\nframe 10\nstate\ndump density\n';
  for (const brush of ['cell', 'area']) {
    const session = await createSession({ grid: 64, brush });
    assert.equal(session.brush, brush);
    const got = lines(session.run(script));
    const want = lines(withFolder((folder) => native(script, { grid: 64, brush, folder })).out);
    assert.equal(got[0], want[0]); // the state line, which ends with the brush
    assert.ok(relativeL2(got[1].values, want[1].values) <= 1e-4 + 1e-6 * 10, brush);
    session.brush = brush === 'cell' ? 'area' : 'cell';
    assert.notEqual(session.run('state'), got[0] + '\n');
    session.close();
  }
  const session = await createSession();
  assert.equal(session.brush, 'area');
  assert.throws(() => { session.brush = 'disc'; }, /brush is 'area' or 'cell', not disc/);
  assert.equal(session.brush, 'area');
  session.close();
  await assert.rejects(createSession({ brush: 'Cell' }), /brush is 'area' or 'cell', not Cell/);
});

test('checkpoints cross both ways with the same state line and fields', async () => {
  const session = await createSession({ grid: 64 });
  const made = session.run('reshape 400 300\nstroke 30 30 370 250\nkey a\nframe 25\nsave web.chk\n' +
                           'state\ndump density\ndump velocity_x\n');
  withFolder((folder) => {
    writeFileSync(join(folder, 'web.chk'), session.readFile('web.chk'));
    const loaded = native('load web.chk\nstate\ndump density\ndump velocity_x\n', { folder });
    assert.equal(loaded.status, 0, loaded.error);
    assert.equal(loaded.out, made);

    const saved = native('reshape 200 200\nstroke 10 10 190 150\nframe 15\nsave native.chk\n' +
                         'state\ndump density\ndump force_x\n', { grid: 48, folder });
    assert.equal(saved.status, 0, saved.error);
    session.writeFile('native.chk', readFileSync(join(folder, 'native.chk')));
  });
  assert.equal(session.run('load native.chk\nstate\ndump density\ndump force_x\n'),
               withFolder((folder) => native('reshape 200 200\nstroke 10 10 190 150\nframe 15\n' +
                                             'state\ndump density\ndump force_x\n',
                                             { grid: 48, folder }).out));
  assert.equal(session.grid, 48);
  session.close();
});

test('a field view writes into the solver, and the handlers act as the script commands do', async () => {
  const session = await createSession({ grid: 16 });
  const density = session.field('density');
  assert.equal(density.length, 16 * 16);
  assert.equal(session.field('spectral_y').length, 16 * 18);
  for (let k = 0; k < density.length; ++k) density[k] = (k % 7) * 0.25;
  const written = Float32Array.from(density);
  const dumped = session.run('dump density\n').trimEnd().split(' ').slice(1).map(Number);
  assert.deepEqual(dumped, Array.from(written));

  const lines = [];
  const twin = await createSession({ grid: 16, print: (text) => lines.push(text) });
  twin.field('density').set(written);
  for (const s of [session, twin]) s.reshape(320, 240);
  twin.drag(40, 30);
  twin.drag(200, 150);
  twin.key('t');
  twin.frame(12);
  assert.deepEqual(lines, ['dt = 0.499000\n']);
  assert.equal(twin.run('state\ndump density\ndump velocity_y\n'),
               session.run('drag 40 30\ndrag 200 150\nkey t\nframe 12\nstate\ndump density\n' +
                           'dump velocity_y\n').replace('dt = 0.499000\n', ''));
  assert.throws(() => twin.frame(-1), /frame: number out of range: -1 \(from 0 to 1000000000\)/);
  assert.throws(() => twin.key('ab'), /key takes one character/);
  session.close();
  twin.close();
});

test('resume() runs frames until pause(), where node has no animation frames', async () => {
  const session = await createSession({ grid: 16 });
  assert.equal(session.paused, true);
  const simTime = () => Number(/sim_time=([^ ]+)/.exec(session.run('state'))[1]);
  session.resume();
  while (simTime() < 1.5) await new Promise((done) => setTimeout(done, 5));
  session.pause();
  const stopped = simTime();
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(simTime(), stopped);
  assert.equal(stopped % 0.5, 0); // whole frames of dt 0.5
  session.close();
  assert.throws(() => session.frame(), /the session is closed/);
});

test('the same bits on one thread (the one-thread core) and on several (the threaded core)', async () => {
  const handlers = () => ['uncaughtException', 'unhandledRejection'].map((e) => process.listenerCount(e));
  const before = handlers();
  const script = 'reshape 500 500\nstroke 20 480 480 20\nkey a\nframe 40\nstate\ndump density\n' +
                 'dump velocity_y\ndump spectral_x\n';
  for (const grid of [256, 300]) {
    const printed = new Map();
    for (const threads of [1, 3, 8]) {
      const session = await createSession({ grid, threads });
      assert.equal(session.threads, threads);
      printed.set(threads, session.run(script));
      session.close();
    }
    assert.equal(new Set(printed.values()).size, 1, `${grid} x ${grid}`);
  }
  const small = await createSession({ grid: 100 });
  assert.equal(small.threads, 1); // the default below 256 x 256, as natively
  small.close();
  await assert.rejects(createSession({ threads: 257 }), /thread count 257: from 1 to 256/);
  await assert.rejects(createSession({ threads: 1.5 }), /thread count 1.5/);
  assert.deepEqual(handlers(), before); // none of the cores' runtimes left a handler behind
});
