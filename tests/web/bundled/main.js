// The app as Vite and webpack bundle it: they find the wasm by the module's own
// new URL('./gas-solver-core.wasm', import.meta.url) and copy it among their assets.
import { start } from './app.js';

start({});
