// The gas solver in a web page or under node: createSession({grid, brush}) makes a session of the
// library compiled to WebAssembly (gas-solver-core.js and .wasm beside this file), which runs
// the window's handlers and gas-replay's scripts. See gas-solver.d.ts.
import createCore from './gas-solver-core.js';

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

let compiled = null; // the WebAssembly.Module, compiled once for every session

function compileCore() {
  if (!compiled) {
    const url = new URL('./gas-solver-core.wasm', import.meta.url);
    compiled = (async () => {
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
    compiled.catch(() => { compiled = null; });
  }
  return compiled;
}

// A new instance of the core: its own memory and in-memory folder.
async function instantiateCore() {
  const module = await compileCore();
  return createCore({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    print() {},
    printErr() {},
  });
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
      const rows = core.HEAP32[shape >> 2], columns = core.HEAP32[(shape >> 2) + 1];
      return new Float32Array(core.HEAPF32.buffer, values, rows * columns);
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

  close() {
    if (!this.#web) return;
    this.#paused = true;
    if (this.#frameRequest !== null) cancelAnimationFrame(this.#frameRequest);
    if (this.#frameTimer !== null) clearTimeout(this.#frameTimer);
    if (this.#canvas && typeof document !== 'undefined')
      document.removeEventListener('visibilitychange', this.#onVisibility);
    this.#core._gas_web_destroy(this.#web);
    this.#web = 0;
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

// A session on a grid of `grid` × `grid` cells (even, at least 8; default 100), pushed and
// painted by `brush` ('area', the default, or 'cell').
export async function createSession(options = {}) {
  const grid = options.grid === undefined ? DEFAULT_GRID : Number(options.grid);
  const brush = options.brush === undefined ? 'area' : brushName(options.brush);
  const core = await instantiateCore();
  const web = core._gas_web_create(Number.isInteger(grid) ? grid : -1);
  if (!core._gas_web_ready(web)) {
    const message = Number.isInteger(grid) ? core.UTF8ToString(core._gas_web_error(web))
                                           : `grid size ${options.grid}: a grid is a whole number`;
    const kind = ERROR_KINDS[core._gas_web_error_kind(web)] || 'argument';
    core._gas_web_destroy(web);
    throw new GasSolverError(message, kind, '');
  }
  try {
    const session = new Session(core, web, options);
    session.brush = brush;
    return session;
  } catch (e) {
    core._gas_web_destroy(web);
    throw e;
  }
}

export { FIELD_NAMES };
