// Put before the threaded core's runtime (--pre-js). Under node that runtime starts its workers
// with require('worker_threads') and finds its folder by __dirname, which an ES module has not:
// module/gas-solver.js hands both in. In a worker the worker's own script has set require.
var require = Module['gasRequire'] || globalThis.require;
var __dirname = Module['gasDirname'];
