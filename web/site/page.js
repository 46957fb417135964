// The page: one session drawn into the canvas, its console lines in the panel below, the keys
// and the pointer as the window takes them, and buttons for pictures and checkpoints.
import { createSession, GasSolverError } from './gas-solver.js';

const canvas = document.getElementById('gas');
const panel = document.getElementById('console');
const MAX_PANEL_CHARS = 200000; // the oldest lines go first: holding t would fill it for good

function print(text) {
    const atEnd = panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 4;
    panel.textContent = (panel.textContent + text).slice(-MAX_PANEL_CHARS);
    if (atEnd) panel.scrollTop = panel.scrollHeight;
}

// A refusal of what the page was given, in gas-replay's words.
class PageError extends Error {}

// ?grid=N (default 100), checked as gas-replay checks --grid; the library says what is wrong
// with a whole number it refuses.
function gridParameter(params) {
    const text = params.get('grid');
    if (text === null) return undefined;
    if (!/^[0-9]+$/.test(text))
        throw new PageError(`?grid= takes an even whole number from 8, got '${text}'`);
    return Number(text);
}

// ?paused=1: no frames until gasSolver.resume(); 0 or none: frames at once. Anything else is
// said, and the page starts paused, as it was likely meant.
function pausedParameter(params) {
    const text = params.get('paused');
    if (text === null || text === '0') return false;
    if (text !== '1') print(`?paused= takes 1 or 0, got '${text}': the page starts paused\n`);
    return true;
}
// ?threads=N (default: the library's choice), checked as gas-replay checks --threads; the
// library says where a count cannot be had.
function threadsParameter(params) {
    const text = params.get('threads');
    if (text === null) return undefined;
    if (!/^[0-9]+$/.test(text))
        throw new PageError(`?threads= takes a whole number from 1 to 256, got '${text}'`);
    return Number(text);
}


// The session's window is the canvas in device pixels, as a window on a high-density screen is.
function devicePixels() {
    const ratio = window.devicePixelRatio || 1;
    return [Math.round(canvas.clientWidth * ratio), Math.round(canvas.clientHeight * ratio)];
}

// The window pixel under a pointer event: integer, y down, outside the canvas during a drag too.
function windowPixel(event) {
    const box = canvas.getBoundingClientRect();
    return [Math.floor((event.clientX - box.left) * (canvas.width / box.width)),
            Math.floor((event.clientY - box.top) * (canvas.height / box.height))];
}

function download(bytes, name, type) {
    const url = URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// What went wrong, in the panel, as gas-replay would say it. attention: only the library's and
// the page's own refusals are shown there; anything else is a fault of the page, for the
// browser's console.
function report(error) {
    if (error instanceof GasSolverError || error instanceof PageError) {
        print(`${error.message}\n`);
        return;
    }
    print('the page failed (the browser\'s console says how)\n');
    console.error(error);
}

// The console's line on the threads the solver runs on, and why only one where that is so
// (`asked`: the count the page was given).
function threadsLine(session, asked) {
    if (session.threads > 1) return `solver on ${session.threads} threads\n`;
    if (!self.crossOriginIsolated) return 'one thread: this page is not cross-origin isolated\n';
    if (asked !== undefined) return 'one thread: as asked\n';
    if (session.grid < 256) return 'one thread: the fastest below 256 x 256\n';
    return `one thread: the default on ${navigator.hardwareConcurrency} cores\n`;
}

// Runs `handle` for an event, its refusal in the panel.
function reporting(handle) {
    return async (...args) => {
        try {
            await handle(...args);
        } catch (error) {
            report(error);
        }
    };
}

// The sizes of a checkpoint's window that the page shows: as a snapshot takes them.
const LARGEST_WINDOW = 8192;

async function start() {
    const params = new URLSearchParams(location.search);
    const grid = gridParameter(params);
    const brush = params.get('brush') ?? undefined; // ?brush=cell; the module checks it
    const startPaused = pausedParameter(params);
    const threads = threadsParameter(params);
    // The session draws into the canvas after every frame and change, and runs the frames on
    // animation frames while the page shows: the window's idle loop.
    const session = await createSession({ grid, brush, threads, canvas, paused: startPaused,
                                          print });
    function reshape() {
        const [width, height] = devicePixels();
        canvas.width = width;
        canvas.height = height;
        session.reshape(width, height);
    }
    // A loaded checkpoint brings its window's size: the canvas takes it, so that the page goes on
    // as that window would. A window of no size yet gets the canvas's instead, and one the page
    // cannot show (of no pixels, or more than LARGEST_WINDOW a side) too, and says so.
    function takeWindowSize(file) {
        const [, width, height] = / window=(-?[0-9]+)x(-?[0-9]+) /.exec(session.run('state')).map(Number);
        if (width === 0 && height === 0) return reshape();
        if (!(width > 0 && height > 0 && width <= LARGEST_WINDOW && height <= LARGEST_WINDOW)) {
            reshape();
            print(`${file}: its window of ${width} x ${height} pixels is not one the page shows ` +
                  `(1 to ${LARGEST_WINDOW} a side): the page keeps its own, ${canvas.width} x ${canvas.height}\n`);
            return;
        }
        const ratio = window.devicePixelRatio || 1;
        canvas.style.width = `${width / ratio}px`;
        canvas.style.height = `${height / ratio}px`;
        canvas.width = width;
        canvas.height = height;
        session.draw();
    }

    // A screen of another density (the window dragged across, or zoomed) redraws sharp.
    function watchDensity() {
        matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`)
            .addEventListener('change', () => { reshape(); watchDensity(); }, { once: true });
    }
    watchDensity();

    document.addEventListener('keydown', reporting((event) => {
        // Printable ASCII only: the keys gas-replay's `key` takes; none other acts in the window.
        const code = event.key.length === 1 ? event.key.charCodeAt(0) : 0;
        if (event.ctrlKey || event.metaKey || event.altKey || code < 33 || code > 126) return;
        session.key(event.key);
    }));

    // One pointer drags at a time: the mouse with any button held, or the first finger down.
    let dragging = null;
    canvas.addEventListener('pointerdown', (event) => {
        if (dragging !== null) return;
        dragging = event.pointerId;
        canvas.setPointerCapture(event.pointerId);
        canvas.focus({ preventScroll: true });
        event.preventDefault();
    });
    canvas.addEventListener('pointermove', reporting((event) => {
        if (event.pointerId !== dragging) return;
        const moves = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
        for (const move of moves.length ? moves : [event]) session.drag(...windowPixel(move));
    }));
    const drop = (event) => { if (event.pointerId === dragging) dragging = null; };
    canvas.addEventListener('pointerup', drop);
    canvas.addEventListener('pointercancel', drop);
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());

    // A button's refusal names its file, as gas-replay names it, without the script's line.
    function asFile(error, name) {
        if (!(error instanceof GasSolverError)) return error;
        return new PageError(error.message.replace(/^line [0-9]+: /, '').replaceAll(PAGE_CHECKPOINT, name));
    }
    document.getElementById('save-picture').addEventListener('click', reporting(() => {
        try {
            download(session.snapshot(), 'gas-solver.png', 'image/png');
        } catch (error) {
            throw asFile(error, 'gas-solver.png');
        }
    }));
    // Record keeps a clip of the canvas until it is pressed again, then offers it as a download.
    const record = document.getElementById('record');
    record.addEventListener('click', reporting(async () => {
        if (!session.recording) {
            session.startRecording();
            record.textContent = 'Stop recording';
            return;
        }
        record.textContent = 'Record';
        download(await session.stopRecording(), 'gas-solver.webm', 'video/webm');
    }));
    const PAGE_CHECKPOINT = '.page.ckpt'; // the page's own name in the session's folder
    document.getElementById('save-checkpoint').addEventListener('click', reporting(() => {
        try {
            session.run(`save ${PAGE_CHECKPOINT}`);
            download(session.readFile(PAGE_CHECKPOINT), 'gas-solver.ckpt',
                     'application/octet-stream');
        } catch (error) {
            throw asFile(error, 'gas-solver.ckpt');
        }
    }));
    const picker = document.getElementById('load-checkpoint');
    picker.addEventListener('change', reporting(async () => {
        const file = picker.files[0];
        picker.value = ''; // the same file picked again loads again
        if (!file) return;
        try {
            session.writeFile(PAGE_CHECKPOINT, new Uint8Array(await file.arrayBuffer()));
            session.run(`load ${PAGE_CHECKPOINT}`);
        } catch (error) {
            throw asFile(error, file.name);
        }
        takeWindowSize(file.name);
    }));

    session.printQuickHelp();
    if (session.drawing === '2d')
        print('No WebGL 2 here: the gas is drawn with the 2D canvas, the density\'s cells ' +
              'coloured one by one and scaled; the wireframe shows it on the mesh\'s lines, ' +
              'the velocity view adds its segments.\n');
    print(threadsLine(session, threads));
    reshape();
    window.gasSolver = session;
    return session;
}

window.gasSolverReady = start();
window.gasSolverReady.catch(report);
