// The page: one session drawn into the canvas, its console lines in the panel below, the keys
// and the pointer as the window takes them, and buttons for pictures and checkpoints.
import { createSession } from './gas-solver.js';

const canvas = document.getElementById('gas');
const panel = document.getElementById('console');
const MAX_PANEL_CHARS = 200000; // the oldest lines go first: holding t would fill it for good

function print(text) {
    const atEnd = panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 4;
    panel.textContent = (panel.textContent + text).slice(-MAX_PANEL_CHARS);
    if (atEnd) panel.scrollTop = panel.scrollHeight;
}

// ?grid=N (default 100), ?brush=cell and ?paused=1; the library says what is wrong with a grid
// or brush it refuses.
const params = new URLSearchParams(location.search);
const gridText = params.get('grid');
const grid = gridText === null ? undefined : /^-?[0-9]+$/.test(gridText) ? Number(gridText) : gridText;
const brush = params.get('brush') ?? undefined;
const startPaused = params.get('paused') === '1';
// ?threads=N (default: the library's choice); the library says what is wrong with a count.
const threadsText = params.get('threads');
const threads = threadsText === null ? undefined : threadsText;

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

// What went wrong, in the panel, as gas-replay would say it.
function report(error) {
    print(`${error instanceof Error ? error.message : String(error)}\n`);
}

// The console's line on the threads the solver runs on, and why only one where that is so.
function threadsLine(session) {
    if (session.threads > 1) return `solver on ${session.threads} threads\n`;
    if (!self.crossOriginIsolated) return 'one thread: this page is not cross-origin isolated\n';
    if (threads !== undefined) return 'one thread: as asked\n';
    if (session.grid < 256) return 'one thread: the fastest below 256 x 256\n';
    return `one thread: the default on ${navigator.hardwareConcurrency} cores\n`;
}

async function start() {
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
    // as that window would (a window of no size yet gets the canvas's instead).
    function takeWindowSize() {
        const [, width, height] = / window=([0-9]+)x([0-9]+) /.exec(session.run('state')).map(Number);
        if (width === 0 || height === 0) return reshape();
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

    document.addEventListener('keydown', (event) => {
        // Printable ASCII only: the keys gas-replay's `key` takes; none other acts in the window.
        const code = event.key.length === 1 ? event.key.charCodeAt(0) : 0;
        if (event.ctrlKey || event.metaKey || event.altKey || code < 33 || code > 126) return;
        session.key(event.key);
    });

    // One pointer drags at a time: the mouse with any button held, or the first finger down.
    let dragging = null;
    canvas.addEventListener('pointerdown', (event) => {
        if (dragging !== null) return;
        dragging = event.pointerId;
        canvas.setPointerCapture(event.pointerId);
        canvas.focus({ preventScroll: true });
        event.preventDefault();
    });
    canvas.addEventListener('pointermove', (event) => {
        if (event.pointerId !== dragging) return;
        const moves = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
        for (const move of moves.length ? moves : [event]) session.drag(...windowPixel(move));
    });
    const drop = (event) => { if (event.pointerId === dragging) dragging = null; };
    canvas.addEventListener('pointerup', drop);
    canvas.addEventListener('pointercancel', drop);
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());

    document.getElementById('save-picture').addEventListener('click', () => {
        try {
            download(session.snapshot(), 'gas-solver.png', 'image/png');
        } catch (error) {
            report(error);
        }
    });
    // Record keeps a clip of the canvas until it is pressed again, then offers it as a download.
    const record = document.getElementById('record');
    record.addEventListener('click', async () => {
        try {
            if (!session.recording) {
                session.startRecording();
                record.textContent = 'Stop recording';
                return;
            }
            record.textContent = 'Record';
            download(await session.stopRecording(), 'gas-solver.webm', 'video/webm');
        } catch (error) {
            record.textContent = 'Record';
            report(error);
        }
    });
    const PAGE_CHECKPOINT = '.page.ckpt'; // the page's own name in the session's folder
    document.getElementById('save-checkpoint').addEventListener('click', () => {
        try {
            session.run(`save ${PAGE_CHECKPOINT}`);
            download(session.readFile(PAGE_CHECKPOINT), 'gas-solver.ckpt',
                     'application/octet-stream');
        } catch (error) {
            report(error);
        }
    });
    const picker = document.getElementById('load-checkpoint');
    picker.addEventListener('change', async () => {
        const file = picker.files[0];
        picker.value = ''; // the same file picked again loads again
        if (!file) return;
        try {
            session.writeFile(PAGE_CHECKPOINT, new Uint8Array(await file.arrayBuffer()));
            session.run(`load ${PAGE_CHECKPOINT}`);
            takeWindowSize();
        } catch (error) {
            report(new Error(String(error.message ?? error).replaceAll(PAGE_CHECKPOINT, file.name)));
        }
    });

    session.printQuickHelp();
    print(threadsLine(session));
    reshape();
    window.gasSolver = session;
    return session;
}

window.gasSolverReady = start();
window.gasSolverReady.catch(report);
