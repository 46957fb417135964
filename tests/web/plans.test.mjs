// The browser build's measured transform plans fit its FFTW: the grid sizes they were measured
// for are planned from them, any other size by FFTW's estimate.
//   GAS_WEB_MODULE=build-web/package/gas-solver.js node --test tests/web
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const coreUrl = new URL('./gas-solver-core.js', pathToFileURL(resolve(process.env.GAS_WEB_MODULE)));
const { default: createCore } = await import(coreUrl.href);

async function core() {
  const compiled = await WebAssembly.compile(await readFile(new URL('./gas-solver-core.wasm', coreUrl)));
  const complaints = [];
  const made = await createCore({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
      return {};
    },
    print() {},
    printErr(text) { complaints.push(text); },
  });
  return { core: made, complaints };
}

test('the sizes measured are planned from the measurements, other sizes are not', async () => {
  const { core: gas, complaints } = await core();
  for (const n of [100, 128])
    assert.equal(gas._gas_web_has_measured_plans(n), 1, `${n} x ${n}`);
  for (const n of [64, 102, 256, 512, 1024])
    assert.equal(gas._gas_web_has_measured_plans(n), 0, `${n} x ${n}`);
  assert.deepEqual(complaints, []);
});
