#!/usr/bin/env python3
"""Serves the page on this machine alone, as a page with threads must be served.

    scripts/serve-web.py [--port P] [--no-isolation] [FOLDER]

FOLDER (default build-web/site/) on http://127.0.0.1:P/ (default 8000), every response with
Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp, which
make the page cross-origin isolated: the browser then gives it shared memory, and the solver
runs on threads. --no-isolation leaves the two headers out (the page then runs on one thread),
to see what a server without them gives. Python's standard library alone."""

import argparse
import functools
import http.server
import os
import sys

# The types the page's files need: a module script must come as JavaScript, and the wasm as
# application/wasm for the browser to compile it while it loads.
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".cjs": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".json": "application/json",
    ".ts": "text/plain; charset=utf-8",
    ".png": "image/png",
    ".css": "text/css; charset=utf-8",
}

ISOLATION_HEADERS = {
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cross-Origin-Embedder-Policy": "require-corp",
}


def handler_class(isolated=True, on_status=None):
    """A request handler class (SimpleHTTPRequestHandler's, its `directory` to be given), with
    the isolation headers when `isolated`; `on_status(command, path, code)` hears of each
    response instead of the log on stderr."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}

        def end_headers(self):
            if isolated:
                for name, value in ISOLATION_HEADERS.items():
                    self.send_header(name, value)
            # attention: a page reloaded while its files change must not mix old and new ones.
            self.send_header("Cache-Control", "no-cache")
            super().end_headers()

        def log_request(self, code="-", size="-"):
            if on_status is None:
                super().log_request(code, size)
            else:
                on_status(self.command, self.path, code)

        def log_message(self, *args):
            if on_status is None:
                super().log_message(*args)

    return Handler


def handler(folder, isolated=True, on_status=None):
    """A request handler serving `folder`, as handler_class makes it."""
    return functools.partial(handler_class(isolated, on_status), directory=folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=8000, help="the port (default 8000)")
    parser.add_argument("--no-isolation", action="store_true",
                        help="leave out the two headers: the page then runs on one thread")
    parser.add_argument("folder", nargs="?", default="build-web/site",
                        help="the folder to serve (default build-web/site)")
    options = parser.parse_args()
    if not os.path.isfile(os.path.join(options.folder, "index.html")):
        sys.exit(f"serve-web.py: {options.folder} holds no index.html (build it with "
                 "scripts/build-web.sh)")
    try:
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", options.port), handler(options.folder, not options.no_isolation))
    except OSError as e:
        sys.exit(f"serve-web.py: cannot serve on 127.0.0.1:{options.port}: {e.strerror}")
    isolation = "without" if options.no_isolation else "with"
    print(f"serving {options.folder} on http://127.0.0.1:{server.server_port}/ "
          f"({isolation} the cross-origin isolation headers); Ctrl-C stops", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
