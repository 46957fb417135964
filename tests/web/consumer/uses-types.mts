// Type-checked against the installed package's declarations (tsc --noEmit --strict): each call as
// an embedder writes it, with every option and with every optional argument left out, every kind
// of error, and the mistakes the declarations must refuse.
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
  const drawing: 'webgl2' | '2d' | null = gas.drawing;
  lines.push(String(drawing));
  await createSession({ wasmUrl: new URL('https://example.org/gas-solver-core.wasm') });
  await createSession({ wasmUrl: '/assets/gas-solver-core.wasm' });
  // Every kind an error may carry, and no other.
  const kinds: GasSolverError['kind'][] = ['argument', 'file', 'memory', 'external'];
  const described = (e: GasSolverError): string => {
    switch (e.kind) {
      case 'argument': return 'a value or command';
      case 'file': return 'a file';
      case 'memory': return 'memory';
      case 'external': return 'WebGL or the platform';
      default: {
        const unknown: never = e.kind;
        return unknown;
      }
    }
  };
  lines.push(String(kinds.length));
  try {
    gas.run('fram 1');
  } catch (e) {
    if (e instanceof GasSolverError) {
      const kind: 'argument' | 'file' | 'memory' | 'external' = e.kind;
      lines.push(e.message, e.printed, kind, described(e), String(size), String(paused));
    }
  }
  // Every optional argument and option left out.
  const plain: Session[] = [await createSession(), await createSession({})];
  const alone = [{ grid: 64 }, { canvas }, { paused: false }, { print: (t: string) => lines.push(t) },
                 { wasmUrl: 'gas-solver-core.wasm' }];
  for (const options of alone) plain.push(await createSession(options));
  plain.forEach((s) => s.frame());
  // @ts-expect-error: no such kind
  const wrong: GasSolverError['kind'] = 'network';
  lines.push(wrong);
  // @ts-expect-error: no such field
  gas.field('pressure');
  // @ts-expect-error: a key is a string
  gas.key(97);
  // @ts-expect-error: the grid is read-only
  gas.grid = 64;
  // @ts-expect-error: the options take no such member
  await createSession({ size: 64 });
  // @ts-expect-error: the drawing is read-only
  gas.drawing = '2d';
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
