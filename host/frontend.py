"""Stand-in for the host's local web front end.

It serves the host's page and script (after the Trekline installer patched
them) on a loopback port chosen at run time, and writes each submitted form
as one JSON object into form_data.txt in the per-user data folder, where the
live session picks it up.
"""
from __future__ import annotations

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

MAX_FORM_BYTES = 64 * 1024
PAGE = Path(__file__).resolve().parent / "page"  # the host's own page and script

# Sends the form to the host instead of leaving the page, as the host's own
# page does.
BRIDGE_JS = """\
document.addEventListener('DOMContentLoaded', function () {
    var form = document.querySelector('form');
    form.addEventListener('submit', function (event) {
        event.preventDefault();
        var fields = Object.fromEntries(new FormData(form).entries());
        fetch('/form', {method: 'POST', headers: {'Content-Type': 'application/json'},
                        body: JSON.stringify(fields)})
            .then(function (response) {
                document.body.dataset.submitted = response.ok ? 'yes' : 'failed';
            });
    });
});
"""


def form_file(appdata):
    return Path(appdata) / "Quorvex_Roulette" / "form_data.txt"


def patch_page(page_dir, work_dir):
    """Copies the host's page and script beside a copy of the installed
    installer module and imports it there, in a child interpreter, so that it
    patches those copies. Returns what the installer printed."""
    work = Path(work_dir)
    work.mkdir(parents=True, exist_ok=True)
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(Path(page_dir) / name, work / name)
    spec = importlib.util.find_spec("Add_strategy_Trekline")
    if spec is None or not spec.origin:
        raise RuntimeError("the Trekline package is not installed (bash test.sh builds it)")
    shutil.copy2(spec.origin, work)
    code = f"import sys; sys.path.insert(0, {str(work)!r}); import Add_strategy_Trekline"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True, cwd=work)
    return run.stdout


def write_form(path, fields):
    """Replaces the form file whole, so a reader never sees half a form."""
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=".form-")
    try:
        with os.fdopen(fd, "w") as f:
            json.dump(fields, f)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


class Frontend:
    def __init__(self, site_dir, appdata):
        self.site = Path(site_dir)
        self.form_path = form_file(appdata)
        self.submitted = []
        self.form_path.parent.mkdir(parents=True, exist_ok=True)
        if not self.form_path.exists():
            self.form_path.write_text("")  # nothing submitted yet
        frontend = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, format, *args):
                pass

            def _send(self, status, body=b"", kind="text/plain"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path in ("/", "/index.html"):
                    page = (frontend.site / "index.html").read_text()
                    page = page.replace("</body>", '<script src="host_bridge.js"></script>\n</body>')
                    self._send(HTTPStatus.OK, page.encode(), "text/html; charset=utf-8")
                elif self.path == "/scripts.js":
                    self._send(HTTPStatus.OK, (frontend.site / "scripts.js").read_bytes(),
                               "text/javascript")
                elif self.path == "/host_bridge.js":
                    self._send(HTTPStatus.OK, BRIDGE_JS.encode(), "text/javascript")
                elif self.path == "/favicon.ico":
                    self._send(HTTPStatus.NO_CONTENT)
                else:
                    self._send(HTTPStatus.NOT_FOUND)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if self.path != "/form" or not 0 < length <= MAX_FORM_BYTES:
                    return self._send(HTTPStatus.BAD_REQUEST)
                try:
                    fields = json.loads(self.rfile.read(length))
                except ValueError:
                    return self._send(HTTPStatus.BAD_REQUEST)
                if not isinstance(fields, dict):
                    return self._send(HTTPStatus.BAD_REQUEST)
                write_form(frontend.form_path, fields)
                frontend.submitted.append(fields)
                self._send(HTTPStatus.OK, b"stored")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def serve_for_demo(out_dir, page_dir=None):
    """Patches the host page into out_dir/site and serves it; the session's
    options then come from the browser."""
    page_dir = page_dir or PAGE
    site = Path(out_dir) / "site"
    printed = patch_page(page_dir, site)
    if printed.strip():
        print(printed.strip())
    if not os.environ.get("APPDATA"):
        os.environ["APPDATA"] = str(Path(out_dir) / "appdata")
    appdata = os.environ["APPDATA"]
    form_file(appdata).parent.mkdir(parents=True, exist_ok=True)
    form_file(appdata).write_text("")
    frontend = Frontend(site, appdata)
    print(f"Open {frontend.url} in a browser, choose Trekline, its round's length, its betting "
          "option and a mode, and press Start. The session waits for the form.")
    return frontend
