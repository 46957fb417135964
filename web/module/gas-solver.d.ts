// The gas solver compiled to WebAssembly: the same library as the native programs, in a web page
// or under node 18 or later.

/** The solver's fields: n × n floats, but the spectral ones, n rows of n + 2. */
export type FieldName =
  | 'velocity_x' | 'velocity_y' | 'density' | 'density_source'
  | 'force_x' | 'force_y' | 'spectral_x' | 'spectral_y';

export declare const FIELD_NAMES: readonly FieldName[];

/**
 * A refusal of the library, with gas-replay's message (a script's start with "line L: "). Every
 * call that fails throws one, its kind saying what sort of mistake it was: `argument` a value or
 * command (a number that is no whole number in range, a closed session), `file` a file of the
 * session's folder, `memory` what cannot be allocated (a grid too large for the memory, with the
 * true figure; output longer than a string may be), `external` WebGL or the platform.
 */
export declare class GasSolverError extends Error {
  /** What sort of mistake: a value or command, a file, memory, or WebGL / the platform. */
  readonly kind: 'argument' | 'file' | 'memory' | 'external';
  /** What the call printed before it failed: a script's output up to the bad line. */
  readonly printed: string;
}

export type Brush = 'area' | 'cell';

export interface SessionOptions {
  /**
   * Cells a side: an even whole number from 8; default 100. attention: memory here ends at
   * 2 GiB, and a load reads the whole checkpoint beside the simulation: a grid is refused
   * (kind `memory`) unless the simulation (60 bytes a cell), its checkpoint read back (32) and
   * the 2D canvas's picture (4) fit at once. The largest that runs and loads back, measured
   * under node and in Chromium: 4722.
   */
  grid?: number;
  /**
   * The threads the solver runs on, as gas-replay --threads: 1 to 256, or 0 (the default) for
   * the library's choice: one thread below 256 × 256, above a team of up to every core but one,
   * tuned to the frames' times. More than one needs shared memory: node, or a page that is
   * cross-origin isolated (`crossOriginIsolated`); elsewhere the session runs on one thread and
   * a count above 1 is refused, as it is with `wasmUrl` (the one-thread core's file).
   */
  threads?: number;
  /**
   * What a pointer event pushes and paints: 'area' (default), the square of the window that a
   * cell of a 100 × 100 grid covers, the same share of the box at every grid size; 'cell', the
   * one grid cell under the pointer. The same at 100 × 100.
   */
  brush?: Brush;
  /**
   * A canvas to show the gas on, as the window shows it: the session draws into a WebGL 2
   * context of its own on it, at the session's window size (reshape), which should be the
   * canvas's drawing buffer's size. Where the canvas gives no WebGL 2 context, the session
   * draws with its 2D context instead (`drawing` says which): the density's cells coloured as
   * the shaders colour them and scaled smoothly to the same place; the wireframe shows that
   * picture on the mesh's rows, columns and diagonals, the velocity view adds its segments.
   * While paused, a change (a frame, key, drag, reshape or script) shows on the next
   * animation frame; a frame or picture that fails stops the animation and says why on
   * `print` (the console where there is none).
   */
  canvas?: HTMLCanvasElement;
  /**
   * No frames until resume(); default true. Running, the session runs a frame and draws it on
   * each requestAnimationFrame (none while the page is hidden), or every 1/60 s where there is
   * no requestAnimationFrame (node, which then keeps running until pause() or close()).
   */
  paused?: boolean;
  /** Receives the console's text as the window prints it: the banner and quick help, "dt = ...". */
  print?: (text: string) => void;
  /**
   * Where the core's wasm is, when not beside this module (where bundlers that understand
   * `new URL('./gas-solver-core.wasm', import.meta.url)` find it): a URL, relative to the page.
   */
  wasmUrl?: string | URL;
}

export interface Session {
  /** Cells a side; a load of a checkpoint of another size changes it. */
  readonly grid: number;
  /** The threads the solver's steps run on now: the calling thread and its workers. */
  readonly threads: number;
  /** The brush of later pointer events (gas-replay's brush command); a load sets the checkpoint's. */
  brush: Brush;
  readonly paused: boolean;
  /** How the canvas is drawn: with WebGL 2, with the 2D canvas where there is none; null without one. */
  readonly drawing: 'webgl2' | '2d' | null;
  /**
   * Runs `script` as gas-replay runs a script file, one command a line (reshape, drag, stroke,
   * key, frame, dump, state, save, load, export, snapshot, video_rate, video_quality, brush;
   * video is refused here), and returns what gas-replay prints for it. A bad line throws after
   * the lines before it have run.
   */
  run(script: string): string;
  /** Runs `count` frames (default 1; a whole number from 0 to 1000000000), as the window's idle loop does. */
  frame(count?: number): void;
  /**
   * The key `c` was pressed: a, w, v toggle, t and y lower and raise the time step. One
   * character of code 0 to 255 (the window's Latin-1 keys act as no key).
   */
  key(c: string): void;
  /** The pointer moved to window pixel (x, y), y down, with a button held: whole numbers of int32. */
  drag(x: number, y: number): void;
  /** The window now measures width × height pixels: whole numbers of int32. */
  reshape(width: number, height: number): void;
  /** Stops the animation's frames; the picture stays. */
  pause(): void;
  /** Starts the animation's frames. */
  resume(): void;
  /** Prints the banner and the quick help on the console. */
  printQuickHelp(): void;
  /** Draws the current picture on the canvas now (needs the canvas option). */
  draw(): void;
  /**
   * A writable view of the field in the solver's own memory: rows of n (or n + 2) floats, cell
   * (i, j) at i + columns × j. attention: after run(), snapshot() or close(), which may move or
   * free the memory, every view taken before is empty (length 0): take it again. On the
   * threaded core (where threads may be had, unless `threads` is 1) the memory is shared and
   * never moves, and an old view stays as it was, no longer the field's after a load of another
   * grid size: take it again all the same.
   */
  field(name: FieldName): Float32Array;
  /**
   * The PNG file of the current picture, as a snapshot command writes it (needs WebGL 2); where
   * the canvas is drawn with the 2D canvas, the PNG of that canvas.
   */
  snapshot(): Uint8Array;
  /** A file of the session's in-memory folder, which save, load, export and snapshot use. */
  readFile(name: string): Uint8Array;
  writeFile(name: string, bytes: Uint8Array | string): void;
  /** Whether a recording is under way. */
  readonly recording: boolean;
  /**
   * Starts recording the canvas as the page shows it (needs the canvas option), with the
   * browser's own encoder (MediaRecorder on the canvas's stream): WebM, VP9 where it can.
   * Throws where the browser cannot, or while a recording is under way.
   */
  startRecording(): void;
  /** Ends the recording and gives its clip, a WebM file. */
  stopRecording(): Promise<Blob>;
  /** Ends the animation and frees the session's memory; every other call then refuses. */
  close(): void;
}

/** A new session, with its own memory and folder, on a flow at rest with no gas. */
export declare function createSession(options?: SessionOptions): Promise<Session>;
