// The app as esbuild bundles it: esbuild leaves new URL(..., import.meta.url) alone, so the wasm
// comes in as a file of its own (--loader:.wasm=file) whose URL goes to createSession.
import wasmUrl from 'gas-solver-web/gas-solver-core.wasm';
import { start } from './app.js';

start({ wasmUrl });
