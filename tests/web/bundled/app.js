// A web developer's app: the npm package imported by name and bundled with no settings of the
// bundler's own. It shows what the session prints for a short script, or why it failed, in the
// page's #report.
import { createSession } from 'gas-solver-web';

export const SCRIPT = 'stroke 10 10 190 190\nframe 5\nstate\n';

export async function start(options) {
  const canvas = document.getElementById('gas');
  const report = document.getElementById('report');
  try {
    const gas = await createSession({ grid: 64, canvas, paused: true, ...options });
    gas.reshape(canvas.width, canvas.height);
    report.textContent = gas.run(SCRIPT);
  } catch (e) {
    report.textContent = `failed: ${e.message}`;
  }
  report.dataset.done = 'yes';
}
