// The gas solver in a web page or under node: createSession({grid, brush}) makes a session of
// the library compiled to WebAssembly, which runs the window's handlers and gas-replay's
// scripts. Two cores lie beside this file: gas-solver-core-threads.js (and .wasm, and the
// worker script of its threads), the library's pool of threads on shared memory, where this
// JavaScript may share memory with workers (a page that is cross-origin isolated, node), and
// gas-solver-core.js on one thread elsewhere. See gas-solver.d.ts.

const FIELD_NAMES = ['velocity_x', 'velocity_y', 'density', 'density_source', 'force_x',
                     'force_y', 'spectral_x', 'spectral_y'];
const ERROR_KINDS = ['argument', 'file', 'memory', 'external'];
const DEFAULT_GRID = 100;
const BRUSHES = ['area', 'cell']; // as the C API numbers them
const CANVAS_TARGET = '!gas-canvas'; // the canvas's name for emscripten's WebGL calls

const inNode = typeof process !== 'undefined' && process.versions != null &&
               process.versions.node != null && typeof window === 'undefined';

// A refusal of the library: its message, what sort of mistake it was, and what the call
// printed before it (a script's lines before the bad one).
export class GasSolverError extends Error {
  constructor(message, kind, printed) {
    super(message);
    this.name = 'GasSolverError';
    this.kind = kind;
    this.printed = printed;
  }
}

// The cores. `threads`: the core's pool may start threads of its own.
const CORES = {
  one: { script: './gas-solver-core.js', wasm: './gas-solver-core.wasm', threads: false },
  threads: { script: './gas-solver-core-threads.js', wasm: './gas-solver-core-threads.wasm',
             worker: 'gas-solver-core-threads.worker.js', threads: true },
};
const MAX_THREADS = 256; // as gas-replay --threads
// The recordings' encoders, the first the browser has: WebM, VP9 where it can.
const RECORDING_TYPES = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];
const RECORDING_FPS = 60; // the most the canvas's stream takes a second: the design's frame rate

// Whether threads may share the core's memory here: in a page only when it is cross-origin
// isolated (served with the headers docs/web.md names), always under node.
function threadsAllowed() {
  if (inNode) return true;
  return globalThis.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
}

// The processors this page or process may use.
async function availableCores() {
  if (inNode) {
    const os = await import('node:os');
    return os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  }
  return globalThis.navigator?.hardwareConcurrency || 1;
}

// The core for createSession's `threads` (a count from 1 to 256, or 0 for the default, which
// the library chooses as natively: one thread below 256 × 256, a tuned team above), and the
// workers its pool needs: as many as the largest team the session may start, for a grid
// that a load of a checkpoint may change.
async function chooseCore(threads) {
  if (!threadsAllowed()) {
    if (threads > 1)
      throw new GasSolverError(`thread count ${threads}: this page is not cross-origin isolated, ` +
                               'so the solver runs on one thread here', 'argument', '');
    return { core: CORES.one, cores: 1, workers: 0 };
  }
  const cores = await availableCores();
  const team = threads > 0 ? threads : Math.min(cores - 1, MAX_THREADS);
  // attention: a pool of no workers never brings the core up: one at least.
  return { core: CORES.threads, cores, workers: Math.max(team - 1, 1) };
}

const compiled = new Map(); // each core's WebAssembly.Module, compiled once for every session

function compileCore(core) {
  if (!compiled.has(core)) {
    const url = new URL(core.wasm, import.meta.url);
    const compiling = (async () => {
      if (inNode) {
        const { readFile } = await import('node:fs/promises');
        return WebAssembly.compile(await readFile(url));
      }
      const response = await fetch(url);
      if (!response.ok)
        throw new GasSolverError(`cannot load ${url}: HTTP status ${response.status}`, 'external', '');
      // attention: the streaming compile refuses a response not served as application/wasm.
      if (WebAssembly.compileStreaming && response.headers.get('Content-Type') === 'application/wasm')
        return WebAssembly.compileStreaming(response);
      return WebAssembly.compile(await response.arrayBuffer());
    })();
    compiled.set(core, compiling);
    compiling.catch(() => compiled.delete(core));
  }
  return compiled.get(core);
}

// What the threaded core's runtime needs under node, which it would take from CommonJS: require
// and its folder, and its workers' script as CommonJS (.cjs, as the package is of ES modules).
async function nodeThreadsOptions(core) {
  const { createRequire } = await import('node:module');
  const { fileURLToPath } = await import('node:url');
  return {
    gasRequire: createRequire(import.meta.url),
    gasDirname: fileURLToPath(new URL('.', import.meta.url)),
    locateFile: (path) => fileURLToPath(new URL(path === core.worker ? path.replace(/\.js$/, '.cjs')
                                                                      : path, import.meta.url)),
  };
}

// A new instance of the chosen core: its own memory, in-memory folder and workers.
async function instantiateCore({ core, cores, workers }) {
  const [{ default: createCore }, module] =
    await Promise.all([import(core.script), compileCore(core)]);
  const options = {
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    print() {},
    printErr() {},
  };
  if (core.threads) {
    Object.assign(options, { gasCores: cores, gasPoolSize: workers },
                  inNode ? await nodeThreadsOptions(core) : {});
  }
  const instance = await (inNode ? withoutProcessHandlers(() => createCore(options))
                                  : createCore(options));
  // Under node a worker keeps the process running: the session's workers do not.
  if (inNode && instance.PThread)
    for (const worker of instance.PThread.unusedWorkers) worker.unref();
  return instance;
}

// attention: emscripten's runtime under node adds a handler of uncaughtException and one of
// unhandledRejection to the process, for each instance, which rethrow: node's own behaviour,
// but a program with many sessions would collect them. They are taken off again.
function withoutProcessHandlers(make) {
  const events = ['uncaughtException', 'unhandledRejection'];
  const before = events.map((event) => process.listeners(event));
  try {
    return make();
  } finally {
    events.forEach((event, k) => {
      for (const listener of process.listeners(event))
        if (!before[k].includes(listener)) process.removeListener(event, listener);
    });
  }
}

// Lets the instance's workers go, once its session's threads have ended.
function endWorkers(core) {
  if (!core.PThread) return;
  core.PThread.terminateAllThreads();
  for (const worker of core.PThread.unusedWorkers) worker.terminate();
  core.PThread.unusedWorkers = [];
}

// The memory the core's views are taken from; a worker of the threaded core may have grown it
// since the core's own views were made.
function memoryOf(core) {
  return core.wasmMemory ? core.wasmMemory.buffer : core.HEAPF32.buffer;
}

class Session {
  #core;
  #web;
  #print;
  #canvas;
  #paused;
  #frameRequest = null; // the animation frame asked for, or the timer where there is none
  #frameTimer = null;
  #drawWanted = false;   // something the picture shows changed since it was drawn
  #recording = null;     // the canvas's recorder, its stream and the clip's parts so far

  constructor(core, web, options) {
    this.#core = core;
    this.#web = web;
    this.#print = options.print || null;
    this.#canvas = options.canvas || null;
    this.#paused = options.paused === undefined ? true : !!options.paused;
    if (this.#canvas) {
      core.specialHTMLTargets[CANVAS_TARGET] = this.#canvas;
      this.#withString(CANVAS_TARGET, (target) => this.#check(core._gas_web_use_canvas(web, target)));
      if (typeof document !== 'undefined')
        document.addEventListener('visibilitychange', this.#onVisibility);
    }
    this.#changed();
  }

  get grid() { return this.#core._gas_web_grid(this.#live()); }
  get threads() { return this.#core._gas_web_threads(this.#live()); }
  get brush() { return BRUSHES[this.#core._gas_web_brush(this.#live())]; }
  set brush(name) { this.#core._gas_web_set_brush(this.#live(), BRUSHES.indexOf(brushName(name))); }
  get paused() { return this.#paused; }

  run(script) {
    try {
      const text = String(script);
      return this.#withString(text, (pointer) => {
        const length = this.#core.lengthBytesUTF8(text);
        this.#check(this.#core._gas_web_run(this.#live(), pointer, length));
        return this.#printed();
      });
    } finally {
      this.#changed();
    }
  }

  frame(count = 1) {
    const frames = Number(count);
    if (!Number.isInteger(frames) || frames < 0)
      throw new GasSolverError(`frame takes a whole number of frames from 0, not ${count}`, 'argument', '');
    this.#check(this.#core._gas_web_frames(this.#live(), frames));
    this.#changed();
  }

  key(c) {
    const text = String(c);
    if (text.length !== 1 || text.charCodeAt(0) > 255)
      throw new GasSolverError(`key takes one character: ${text}`, 'argument', '');
    this.#core._gas_web_key(this.#live(), text.charCodeAt(0));
    this.#tellPrint();
    this.#changed();
  }

  drag(x, y) {
    this.#core._gas_web_drag(this.#live(), whole('drag', x), whole('drag', y));
    this.#changed();
  }

  reshape(width, height) {
    this.#core._gas_web_reshape(this.#live(), whole('reshape', width), whole('reshape', height));
    this.#changed();
  }

  printQuickHelp() {
    this.#core._gas_web_print_quick_help(this.#live());
    this.#tellPrint();
  }

  pause() {
    this.#paused = true;
  }

  resume() {
    this.#paused = false;
    this.#schedule();
  }

  draw() {
    this.#check(this.#core._gas_web_draw(this.#live()));
    this.#drawWanted = false;
  }

  field(name) {
    const core = this.#core;
    const shape = core._malloc(8);
    try {
      const values = this.#withString(String(name), (text) =>
        core._gas_web_field(this.#live(), text, shape));
      if (!values) this.#check(false);
      const [rows, columns] = new Int32Array(memoryOf(core), shape, 2);
      return new Float32Array(memoryOf(core), values, rows * columns);
    } finally {
      core._free(shape);
    }
  }

  snapshot() {
    const name = '/tmp/gas-solver-snapshot.png';
    this.#withString(name, (path) => this.#check(this.#core._gas_web_snapshot(this.#live(), path)));
    const bytes = this.#core.FS.readFile(name);
    this.#core.FS.unlink(name);
    return bytes;
  }

  readFile(name) {
    try {
      return this.#core.FS.readFile(String(name));
    } catch (e) {
      throw new GasSolverError(`cannot read ${name}: ${fileProblem(e)}`, 'file', '');
    }
  }

  writeFile(name, bytes) {
    try {
      this.#core.FS.writeFile(String(name), bytes);
    } catch (e) {
      throw new GasSolverError(`cannot write ${name}: ${fileProblem(e)}`, 'file', '');
    }
  }

  // Recording: the canvas as the page shows it, by the browser's own encoder.
  get recording() { return this.#recording !== null; }

  startRecording() {
    this.#live();
    if (!this.#canvas)
      throw new GasSolverError('recording needs the canvas option', 'argument', '');
    if (this.#recording) throw new GasSolverError('the session is recording already', 'argument', '');
    const type = typeof MediaRecorder === 'function' && this.#canvas.captureStream &&
                 RECORDING_TYPES.find((t) => MediaRecorder.isTypeSupported(t));
    if (!type)
      throw new GasSolverError('this browser cannot record a canvas as WebM', 'external', '');
    const stream = this.#canvas.captureStream(RECORDING_FPS);
    const recorder = new MediaRecorder(stream, { mimeType: type });
    const parts = [];
    recorder.ondataavailable = (event) => { if (event.data.size > 0) parts.push(event.data); };
    recorder.start();
    this.#recording = { recorder, stream, parts };
  }

  stopRecording() {
    const recording = this.#recording;
    if (!recording)
      return Promise.reject(new GasSolverError('the session is not recording', 'argument', ''));
    this.#recording = null;
    return new Promise((resolve, reject) => {
      recording.recorder.onstop = () => {
        for (const track of recording.stream.getTracks()) track.stop();
        resolve(new Blob(recording.parts, { type: 'video/webm' }));
      };
      recording.recorder.onerror = (event) =>
        reject(new GasSolverError(`the recording failed: ${event.error?.message ?? 'no reason given'}`,
                                  'external', ''));
      recording.recorder.stop();
    });
  }

  close() {
    if (!this.#web) return;
    if (this.#recording) this.stopRecording().catch(() => {});
    this.#paused = true;
    if (this.#frameRequest !== null) cancelAnimationFrame(this.#frameRequest);
    if (this.#frameTimer !== null) clearTimeout(this.#frameTimer);
    if (this.#canvas && typeof document !== 'undefined')
      document.removeEventListener('visibilitychange', this.#onVisibility);
    this.#core._gas_web_destroy(this.#web);
    this.#web = 0;
    endWorkers(this.#core);
  }

  // The animation: while not paused, a frame and its picture on each of the display's frames
  // (requestAnimationFrame), or every 1/60 s where there is no display; nothing while the page
  // is hidden. While paused, a change shows on the next display frame.
  #schedule() {
    if (this.#frameRequest !== null || this.#frameTimer !== null || !this.#web) return;
    const wanted = !this.#paused || (this.#canvas && this.#drawWanted);
    if (!wanted || (typeof document !== 'undefined' && document.hidden)) return;
    if (typeof requestAnimationFrame === 'function')
      this.#frameRequest = requestAnimationFrame(this.#tick);
    else
      this.#frameTimer = setTimeout(this.#tick, 1000 / 60);
  }

  #tick = () => {
    this.#frameRequest = this.#frameTimer = null;
    if (!this.#web) return;
    if (!this.#paused) this.#core._gas_web_frames(this.#web, 1);
    if (this.#canvas && (!this.#paused || this.#drawWanted)) this.draw();
    this.#schedule();
  };

  #onVisibility = () => this.#schedule();

  #changed() {
    this.#drawWanted = true;
    this.#schedule();
  }

  #live() {
    if (!this.#web) throw new GasSolverError('the session is closed', 'argument', '');
    return this.#web;
  }

  #withString(text, use) {
    const core = this.#core;
    const size = core.lengthBytesUTF8(text) + 1;
    const pointer = core._malloc(size);
    if (!pointer) throw new GasSolverError('out of memory', 'memory', '');
    try {
      core.stringToUTF8(text, pointer, size);
      return use(pointer);
    } finally {
      core._free(pointer);
    }
  }

  #printed() { return this.#core.UTF8ToString(this.#core._gas_web_printed(this.#web)); }

  #tellPrint() {
    const text = this.#printed();
    if (text && this.#print) this.#print(text);
  }

  #check(done) {
    if (done) return;
    const core = this.#core;
    throw new GasSolverError(core.UTF8ToString(core._gas_web_error(this.#web)),
                             ERROR_KINDS[core._gas_web_error_kind(this.#web)] || 'external',
                             this.#printed());
  }
}

function whole(what, value) {
  const number = Number(value);
  if (!Number.isInteger(number) || number < -2147483648 || number > 2147483647)
    throw new GasSolverError(`${what} takes whole numbers, not ${value}`, 'argument', '');
  return number;
}

function brushName(value) {
  if (!BRUSHES.includes(value))
    throw new GasSolverError(`brush is 'area' or 'cell', not ${value}`, 'argument', '');
  return value;
}

function fileProblem(e) {
  const code = e && e.errno !== undefined ? e.errno : null;
  return code === 44 ? 'No such file or directory' : code === 31 ? 'Is a directory'
       : (e && e.message) || 'file system error';
}

// The `threads` option as a count: 0 for the default.
function threadCount(threads) {
  if (threads === undefined) return 0;
  const count = Number(threads);
  if (!Number.isInteger(count) || count < 0 || count > MAX_THREADS)
    throw new GasSolverError(`thread count ${threads}: from 1 to ${MAX_THREADS}, or 0 for the default`,
                             'argument', '');
  return count;
}

// A session on a grid of `grid` × `grid` cells (even, at least 8; default 100), pushed and
// painted by `brush` ('area', the default, or 'cell'), on `threads` threads.
export async function createSession(options = {}) {
  const grid = options.grid === undefined ? DEFAULT_GRID : Number(options.grid);
  const brush = options.brush === undefined ? 'area' : brushName(options.brush);
  const threads = threadCount(options.threads);
  const core = await instantiateCore(await chooseCore(threads));
  const web = core._gas_web_create(Number.isInteger(grid) ? grid : -1, threads);
  if (!core._gas_web_ready(web)) {
    const message = Number.isInteger(grid) ? core.UTF8ToString(core._gas_web_error(web))
                                           : `grid size ${options.grid}: a grid is a whole number`;
    const kind = ERROR_KINDS[core._gas_web_error_kind(web)] || 'argument';
    core._gas_web_destroy(web);
    endWorkers(core);
    throw new GasSolverError(message, kind, '');
  }
  try {
    const session = new Session(core, web, options);
    session.brush = brush;
    return session;
  } catch (e) {
    core._gas_web_destroy(web);
    endWorkers(core);
    throw e;
  }
}

export { FIELD_NAMES };
