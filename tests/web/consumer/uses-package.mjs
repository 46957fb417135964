// A program of someone who installed the npm package: the package by its name, run under node.
// What it prints must be gas-replay's for the same script; pictures need WebGL, which node has not.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createSession, GasSolverError } from 'gas-solver-web';

const script = 'reshape 500 500\nstroke 100 100 400 400\nkey a\nframe 30\nstate\nsave stir.chk\n';
const session = await createSession({ grid: 100 });
const printed = session.run(script);
const native = spawnSync(process.env.GAS_REPLAY, ['--quiet'], { input: script.replace(/save.*\n/, ''),
                                                                encoding: 'utf8' });
assert.equal(printed, native.stdout);
assert.ok(session.readFile('stir.chk').length > 8 * 100 * 100 * 4);
assert.ok(session.field('density').some((d) => d > 1));
assert.throws(() => session.snapshot(), (e) => e instanceof GasSolverError && e.kind === 'external');
session.close();
// Under node the package runs its threaded core: the same bits on 1 and on 4 threads.
const stirred = 'reshape 500 500\nstroke 10 10 490 490\nframe 20\nstate\ndump density\n';
const dumps = [];
for (const threads of [1, 4]) {
  const threaded = await createSession({ grid: 256, threads });
  assert.equal(threaded.threads, threads);
  dumps.push(threaded.run(stirred));
  threaded.close();
}
assert.equal(dumps[0], dumps[1]);
console.log(`uses-package.mjs: the installed package printed gas-replay's ${printed.trimEnd()}, ` +
            'and the same dumps on 1 and 4 threads');
