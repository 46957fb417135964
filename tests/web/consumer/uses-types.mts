// Type-checked against the installed package's declarations (tsc --noEmit --strict): each call as
// an embedder writes it, and the mistakes the declarations must refuse.
import { createSession, FIELD_NAMES, GasSolverError, FieldName, Session } from 'gas-solver-web';

export async function embed(canvas: HTMLCanvasElement): Promise<Session> {
  const lines: string[] = [];
  const gas = await createSession({ grid: 128, canvas, paused: true, print: (t) => lines.push(t) });
  gas.reshape(canvas.width, canvas.height);
  gas.key('a');
  gas.drag(10, 20);
  gas.frame();
  gas.frame(5);
  const printed: string = gas.run('state\n');
  const density: Float32Array = gas.field('density');
  const every: FieldName[] = [...FIELD_NAMES];
  const png: Uint8Array = gas.snapshot();
  gas.writeFile('a.chk', gas.readFile('b.chk'));
  gas.writeFile('script.txt', 'frame 1\n');
  gas.draw();
  gas.printQuickHelp();
  gas.pause();
  gas.resume();
  const size: number = gas.grid + density.length + png.length + every.length + printed.length;
  const paused: boolean = gas.paused;
  try {
    gas.run('fram 1');
  } catch (e) {
    if (e instanceof GasSolverError) {
      const kind: 'argument' | 'file' | 'memory' | 'external' = e.kind;
      lines.push(e.message, e.printed, kind, String(size), String(paused));
    }
  }
  // @ts-expect-error: no such field
  gas.field('pressure');
  // @ts-expect-error: a key is a string
  gas.key(97);
  // @ts-expect-error: the grid is read-only
  gas.grid = 64;
  // @ts-expect-error: the options take no such member
  await createSession({ size: 64 });
  const threaded = await createSession({ grid: 512, threads: 4 });
  const threads: number = threaded.threads;
  threaded.startRecording();
  const clip: Blob = await threaded.stopRecording();
  const recording: boolean = threaded.recording;
  lines.push(String(threads), String(clip.size), String(recording));
  // @ts-expect-error: a count is a number
  await createSession({ threads: 'all' });
  // @ts-expect-error: the count in use is read-only
  threaded.threads = 2;
  return gas;
}
