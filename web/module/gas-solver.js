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
const SMALLEST_GRID = 8, LARGEST_GRID = 46338; // the library's bounds
// attention: the name of node's file module is no literal, and bundlers are told to leave its
// import alone, so that a browser bundle has no node-only module to resolve.
const NODE_FILES = 'node:fs/promises';
const NODE_OS = 'node:os', NODE_MODULES = 'node:module', NODE_URLS = 'node:url';
const nodeModule = (name) => import(/* webpackIgnore: true */ /* @vite-ignore */ name);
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

// The cores: each one's runtime and wasm; `threads`, its pool may start threads of its own.
// attention: the one-thread core by the patterns bundlers follow; the threaded core's files are
// left for a bundler to copy beside the bundle (its workers load its runtime by name), so that
// a bundle without them still runs on one thread.
const THREADED_CORE = './gas-solver-core-threads.js', THREADED_WASM = './gas-solver-core-threads.wasm';
const CORES = {
  one: { name: 'one', threads: false, script: () => import('./gas-solver-core.js'),
         wasm: () => new URL('./gas-solver-core.wasm', import.meta.url) },
  threads: { name: 'threads', threads: true, worker: 'gas-solver-core-threads.worker.js',
             script: () => import(/* webpackIgnore: true */ /* @vite-ignore */ THREADED_CORE),
             wasm: () => new URL(THREADED_WASM, import.meta.url) },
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
    const os = await nodeModule(NODE_OS);
    return os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  }
  return globalThis.navigator?.hardwareConcurrency || 1;
}

// The core for createSession's `threads` (a count from 1 to 256, or 0 for the default, which
// the library chooses as natively: one thread below 256 × 256, a tuned team above), and the
// workers its pool needs: as many as the largest team the session may start, for a grid
// that a load of a checkpoint may change. One thread asked for, or a `wasmUrl`, is the
// one-thread core's.
async function chooseCore(threads, wasmUrl) {
  if (!threadsAllowed() || wasmUrl !== undefined || threads === 1) {
    if (threads > 1) {
      const why = wasmUrl !== undefined ? 'wasmUrl names the one-thread core'
                                        : 'this page is not cross-origin isolated';
      throw new GasSolverError(`thread count ${threads}: ${why}, so the solver runs on one ` +
                               'thread here', 'argument', '');
    }
    return { core: CORES.one, cores: 1, workers: 0 };
  }
  const cores = await availableCores();
  const team = threads > 0 ? threads : Math.min(cores - 1, MAX_THREADS);
  // attention: a pool of no workers never brings the core up: one at least.
  return { core: CORES.threads, cores, workers: Math.max(team - 1, 1) };
}

const compiled = new Map(); // each core's WebAssembly.Module by its URL, compiled once a page

// The core's wasm: beside this file, where bundlers find it by the pattern of CORES, or at
// `wasmUrl`.
function compileCore(core, wasmUrl) {
  const key = wasmUrl === undefined ? core.name : `${core.name} ${wasmUrl}`;
  if (!compiled.has(key)) {
    const url = wasmUrl === undefined ? core.wasm() : givenUrl(wasmUrl);
    const compiling = loadCore(url).catch((e) => {
      if (e instanceof GasSolverError) throw e;
      throw new GasSolverError(`cannot load ${url}: ${e.message}`, e.code ? 'file' : 'external', '');
    });
    compiled.set(key, compiling);
    compiling.catch(() => { if (compiled.get(key) === compiling) compiled.delete(key); });
  }
  return compiled.get(key);
}

// The compiled core at `url`: a file under node, fetched elsewhere.
async function loadCore(url) {
  if (inNode && url.protocol === 'file:') {
    const { readFile } = await nodeModule(NODE_FILES);
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok)
    throw new GasSolverError(`cannot load ${url}: HTTP status ${response.status}`, 'external', '');
  // attention: the streaming compile refuses a response not served as application/wasm.
  if (WebAssembly.compileStreaming && response.headers.get('Content-Type') === 'application/wasm')
    return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

// createSession's wasmUrl: relative to the page, or under node to the working folder.
function givenUrl(wasmUrl) {
  const base = globalThis.location?.href ?? (inNode ? `file://${process.cwd()}/` : undefined);
  try {
    return new URL(String(wasmUrl), base);
  } catch {
    throw new GasSolverError(`wasmUrl: not a URL: ${shown(String(wasmUrl))}`, 'argument', '');
  }
}

// What the threaded core's runtime needs under node, which it would take from CommonJS: require
// and its folder, and its workers' script as CommonJS (.cjs, as the package is of ES modules).
async function nodeThreadsOptions(core) {
  const { createRequire } = await nodeModule(NODE_MODULES);
  const { fileURLToPath } = await nodeModule(NODE_URLS);
  return {
    gasRequire: createRequire(import.meta.url),
    gasDirname: fileURLToPath(new URL('.', import.meta.url)),
    locateFile: (path) => fileURLToPath(new URL(path === core.worker ? path.replace(/\.js$/, '.cjs')
                                                                      : path, import.meta.url)),
  };
}

// A new instance of the chosen core: its own memory, in-memory folder and workers.
async function instantiateCore({ core, cores, workers }, wasmUrl) {
  const [{ default: createCore }, module] =
    await Promise.all([core.script(), compileCore(core, wasmUrl)]);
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
  #flat = null;          // the canvas's 2D context, where it gives no WebGL 2 one
  #texels = null;        // the density's texels, a canvas of n × n for the 2D context
  #image = null;         // and their ImageData, one per grid
  #flatOut = 0;          // the flat picture's layout address and segment count, in the core's memory
  #mesh = null;          // the wireframe's layer, a canvas of the window's size

  constructor(core, web, options) {
    this.#core = core;
    this.#web = web;
    this.#print = options.print || null;
    this.#canvas = options.canvas || null;
    this.#paused = options.paused === undefined ? true : !!options.paused;
    if (this.#canvas) {
      core.specialHTMLTargets[CANVAS_TARGET] = this.#canvas;
      const webgl = this.#withString(CANVAS_TARGET, (target) => core._gas_web_use_canvas(web, target));
      if (!webgl) {
        // attention: a canvas gives one kind of context for good: the 2D one only after WebGL's
        // has been refused.
        this.#flat = this.#canvas.getContext('2d');
        if (!this.#flat) this.#check(false);
      }
      if (typeof document !== 'undefined')
        document.addEventListener('visibilitychange', this.#onVisibility);
    }
    this.#changed();
  }

  get grid() { return this.#core._gas_web_grid(this.#live()); }
  get threads() { return this.#core._gas_web_threads(this.#live()); }
  get drawing() { return !this.#canvas ? null : this.#flat ? '2d' : 'webgl2'; }
  get brush() { return BRUSHES[this.#core._gas_web_brush(this.#live())]; }
  set brush(name) { this.#core._gas_web_set_brush(this.#live(), BRUSHES.indexOf(brushName(name))); }
  get paused() { return this.#paused; }

  run(script) {
    const web = this.#live();
    try {
      const text = String(script);
      return this.#withString(text, (pointer) => {
        const length = this.#core.lengthBytesUTF8(text);
        this.#check(this.#core._gas_web_run(web, pointer, length));
        return this.#printed();
      });
    } finally {
      this.#moved();
      this.#changed();
    }
  }

  frame(count = 1) {
    const web = this.#live();
    this.#check(this.#core._gas_web_frames(web, this.#whole('frame', 1, count)));
    this.#changed();
  }

  key(c) {
    const web = this.#live();
    const text = String(c);
    // attention: a key is one byte to the window, the Latin-1 ones (128 to 255) too.
    if (text.length !== 1 || text.charCodeAt(0) > 255)
      throw new GasSolverError(`key takes one character: ${text}`, 'argument', '');
    this.#check(this.#core._gas_web_key(web, text.charCodeAt(0)));
    this.#tellPrint();
    this.#changed();
  }

  drag(x, y) {
    const web = this.#live();
    this.#check(this.#core._gas_web_drag(web, this.#whole('drag', 1, x), this.#whole('drag', 2, y)));
    this.#changed();
  }

  reshape(width, height) {
    const web = this.#live();
    this.#check(this.#core._gas_web_reshape(web, this.#whole('reshape', 1, width),
                                            this.#whole('reshape', 2, height)));
    this.#changed();
  }

  printQuickHelp() {
    this.#check(this.#core._gas_web_print_quick_help(this.#live()));
    this.#tellPrint();
  }

  pause() {
    this.#live();
    this.#paused = true;
  }

  resume() {
    this.#live();
    this.#paused = false;
    this.#schedule();
  }

  draw() {
    const web = this.#live();
    if (this.#flat) this.#drawFlat(web);
    else this.#check(this.#core._gas_web_draw(web));
    this.#drawWanted = false;
  }

  // The picture with the 2D canvas: the density's texels coloured by the library and scaled
  // (smoothly) so that each texel's centre falls on its node, clipped to the nodes' rectangle as
  // the shaders' quad is; the wireframe shows that picture on the mesh's rows, columns and
  // diagonals only, and the velocity view adds its segments.
  #drawFlat(web) {
    const core = this.#core, context = this.#flat;
    if (!this.#flatOut) this.#flatOut = core._malloc(8);
    const out = this.#flatOut;
    if (!out) throw new GasSolverError('out of memory', 'memory', '');
    const texels = core._gas_web_flat_picture(web, out, out + 4);
    if (!texels) this.#check(false);
    const memory = memoryOf(core), numbers = new Float32Array(memory);
    const layout = new Uint32Array(memory)[out >> 2] >> 2, segments = new Int32Array(memory)[(out >> 2) + 1];
    const n = this.grid, { width, height } = this.#canvas;
    const across = numbers[layout], up = numbers[layout + 1];
    const stride = numbers[layout + 2], wireframe = numbers[layout + 3];
    this.#texels = sizedCanvas(this.#texels, n, n);
    if (!this.#image || this.#image.width !== n) this.#image = new ImageData(n, n);
    this.#image.data.set(new Uint8Array(memory, texels, 4 * n * n));
    this.#texels.getContext('2d').putImageData(this.#image, 0, 0);
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.globalCompositeOperation = 'source-over';
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    if (width === 0 || height === 0) return; // attention: drawImage refuses a canvas of no pixels
    let target = context;
    if (wireframe) {
      this.#mesh = sizedCanvas(this.#mesh, width, height);
      target = this.#mesh.getContext('2d');
      target.clearRect(0, 0, width, height);
    }
    target.save();
    target.beginPath();
    target.rect(across, height - n * up, (n - 1) * across, (n - 1) * up);
    target.clip();
    target.imageSmoothingEnabled = true;
    target.drawImage(this.#texels, 0.5 * across, height - (n + 0.5) * up, n * across, n * up);
    target.restore();
    if (wireframe) {
      target.globalCompositeOperation = 'destination-in';
      target.beginPath();
      // node (i, j) is at ((i + 1) · across, height − (j + 1) · up)
      const left = across, right = n * across, bottom = height - up, top = height - n * up;
      for (let k = 0; k < n; k += stride) {
        const x = (k + 1) * across, y = height - (k + 1) * up;
        target.moveTo(x, bottom); target.lineTo(x, top);
        target.moveTo(left, y); target.lineTo(right, y);
      }
      target.moveTo(right, bottom); target.lineTo(right, top);
      target.moveTo(left, top); target.lineTo(right, top);
      for (let k = stride; k < 2 * n; k += stride) // the diagonals from (0, k) to (k, 0)
        target.moveTo(left, height - (k + 1) * up), target.lineTo((k + 1) * across, bottom);
      target.lineWidth = 1;
      target.stroke();
      target.globalCompositeOperation = 'source-over';
      context.drawImage(this.#mesh, 0, 0);
    }
    if (segments > 0) {
      const ends = numbers.subarray(layout + 4, layout + 4 + 4 * segments);
      context.beginPath();
      for (let k = 0; k < ends.length; k += 4) {
        context.moveTo(ends[k], height - ends[k + 1]);
        context.lineTo(ends[k + 2], height - ends[k + 3]);
      }
      context.strokeStyle = 'rgb(0, 255, 255)';
      context.lineWidth = 1;
      context.stroke();
    }
  }

  field(name) {
    const web = this.#live();
    const core = this.#core;
    const shape = core._malloc(8);
    try {
      const values = this.#withString(String(name), (text) => core._gas_web_field(web, text, shape));
      if (!values) this.#check(false);
      const [rows, columns] = new Int32Array(memoryOf(core), shape, 2);
      return new Float32Array(memoryOf(core), values, rows * columns);
    } finally {
      core._free(shape);
    }
  }

  snapshot() {
    const web = this.#live();
    if (this.#flat) return this.#canvasPicture();
    const name = '/tmp/gas-solver-snapshot.png';
    try {
      this.#withString(name, (path) => this.#check(this.#core._gas_web_snapshot(web, path)));
    } finally {
      this.#moved();
    }
    const bytes = this.#core.FS.readFile(name);
    this.#core.FS.unlink(name);
    return bytes;
  }

  // The PNG file of the canvas as the 2D context draws it, where there is no WebGL 2 for the
  // offscreen pictures.
  #canvasPicture() {
    this.draw();
    const url = this.#canvas.toDataURL('image/png');
    const text = atob(url.slice(url.indexOf(',') + 1));
    return Uint8Array.from(text, (c) => c.charCodeAt(0));
  }

  readFile(name) {
    this.#live();
    try {
      return this.#core.FS.readFile(String(name));
    } catch (e) {
      throw new GasSolverError(`cannot read ${name}: ${fileProblem(e)}`, 'file', '');
    }
  }

  writeFile(name, bytes) {
    this.#live();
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
    if (this.#flatOut) this.#core._free(this.#flatOut);
    this.#flatOut = 0;
    this.#web = 0;
    this.#moved();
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

  // attention: a frame or picture that fails stops the animation and says why, on `print`
  // (the console where there is none): nothing else would hear of it.
  #tick = () => {
    this.#frameRequest = this.#frameTimer = null;
    if (!this.#web) return;
    try {
      if (!this.#paused) this.#check(this.#core._gas_web_frames(this.#web, 1));
      if (this.#canvas && (!this.#paused || this.#drawWanted)) this.draw();
    } catch (e) {
      this.#paused = true;
      this.#drawWanted = false;
      const why = `the animation stopped: ${e.message}\n`;
      if (this.#print) this.#print(why);
      else console.error(why.trimEnd());
      return;
    }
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

  // The range of argument `position` of the script's `command`, as the script checks it.
  #range(command, position) {
    const core = this.#core;
    const range = core._malloc(16);
    if (!range) throw new GasSolverError('out of memory', 'memory', '');
    try {
      this.#withString(command, (name) => core._gas_web_number_range(name, position, range));
      return [core.HEAPF64[range >> 3], core.HEAPF64[(range >> 3) + 1]];
    } finally {
      core._free(range);
    }
  }

  // `value` as argument `position` of the script's `command` takes it.
  #whole(command, position, value) {
    return whole(command, value, ...this.#range(command, position));
  }


  // Every view of the memory taken so far becomes empty (length 0): a call that may have moved
  // or freed the fields leaves no view over what is no longer theirs.
  #moved() { this.#core._gas_web_forget_views(); }

  // attention: a string holds at most 2^29 - 24 characters in V8 (and 2^30 - 2 in Firefox).
  #printed() {
    try {
      return this.#core.UTF8ToString(this.#core._gas_web_printed(this.#web));
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      throw new GasSolverError(`the output is longer than a string may be (${e.message})`,
                               'memory', '');
    }
  }

  #tellPrint() {
    const text = this.#printed();
    if (text && this.#print) this.#print(text);
  }

  #check(done) {
    if (done) return;
    const core = this.#core;
    let printed = '';
    try {
      printed = this.#printed();
    } catch {
      printed = '(more than a string holds)';
    }
    throw new GasSolverError(core.UTF8ToString(core._gas_web_error(this.#web)),
                             ERROR_KINDS[core._gas_web_error_kind(this.#web)] || 'external', printed);
  }
}

// `value` when it is a whole number from `low` to `high`, refused as gas-replay refuses a
// script's number otherwise, quoting what was given.
function whole(what, value, low, high) {
  if (typeof value !== 'number' || !Number.isInteger(value))
    throw new GasSolverError(`${what}: not a whole number: ${shown(value)}`, 'argument', '');
  if (value < low || value > high)
    throw new GasSolverError(`${what}: number out of range: ${shown(value)} (from ${low} to ${high})`,
                             'argument', '');
  return value;
}

// A value as given, in words: a whole number in full (1000000000000000000000, not 1e+21), a
// string quoted.
function shown(value) {
  if (typeof value === 'number' && Number.isInteger(value)) return BigInt(value).toString();
  return typeof value === 'string' ? `'${value}'` : String(value);
}

// `canvas` when it measures width × height, else a new canvas of that size (offscreen where the
// browser has them).
function sizedCanvas(canvas, width, height) {
  if (canvas && canvas.width === width && canvas.height === height) return canvas;
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const made = document.createElement('canvas');
  made.width = width;
  made.height = height;
  return made;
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
  if (typeof threads !== 'number' || !Number.isInteger(threads) || threads < 0 ||
      threads > MAX_THREADS)
    throw new GasSolverError(`thread count ${shown(threads)}: from 1 to ${MAX_THREADS}, or 0 for ` +
                             'the default', 'argument', '');
  return threads;
}

// The grid of createSession's options: a whole number, which the library checks further when
// it is within its bounds; outside them, the library's words.
function checkedGrid(grid) {
  if (grid === undefined) return DEFAULT_GRID;
  if (typeof grid !== 'number' || !Number.isInteger(grid))
    throw new GasSolverError(`grid size ${shown(grid)}: a grid is a whole number`, 'argument', '');
  if (grid < SMALLEST_GRID)
    throw new GasSolverError(`grid size ${shown(grid)}: a grid is even and at least 8 cells a side`,
                             'argument', '');
  if (grid > LARGEST_GRID)
    throw new GasSolverError(`grid size ${shown(grid)}: at most ${LARGEST_GRID} cells a side`,
                             'argument', '');
  return grid;
}

// A session on a grid of `grid` × `grid` cells (even, at least 8; default 100), pushed and
// painted by `brush` ('area', the default, or 'cell'), on `threads` threads.
export async function createSession(options = {}) {
  const grid = checkedGrid(options.grid);
  const brush = options.brush === undefined ? 'area' : brushName(options.brush);
  const threads = threadCount(options.threads);
  const choice = await chooseCore(threads, options.wasmUrl);
  // A bundle may lack the threaded core's files: by default the session then runs on one thread.
  const core = await instantiateCore(choice, options.wasmUrl).catch((e) => {
    if (!choice.core.threads || threads > 1) throw e;
    return instantiateCore({ core: CORES.one, cores: 1, workers: 0 }, options.wasmUrl);
  });
  const web = core._gas_web_create(grid, threads);
  if (!core._gas_web_ready(web)) {
    const message = core.UTF8ToString(core._gas_web_error(web));
    const kind = ERROR_KINDS[core._gas_web_error_kind(web)] || 'external';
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
