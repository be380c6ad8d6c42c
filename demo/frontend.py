"""Stand-in for the host's local web front end.

It serves the host's page and script (after the Trekline installer patched
them) on a loopback port chosen at run time, and writes each submitted form
as one JSON object into form_data.txt in the per-user data folder, where the
live session picks it up. Its bridge script sends the form from the page and
shows there what the host publishes of the session (/status) and the files
it names, such as the balance picture.
"""
from __future__ import annotations

import importlib.util
import json
import mimetypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

MAX_FORM_BYTES = 64 * 1024
# A page follows the session several times a second; one silent this long is gone.
PAGE_GONE_AFTER = 3.0
PAGE = Path(__file__).resolve().parent.parent / "host" / "page"  # the host's own page and script
BRIDGE = PAGE / "host_bridge.js"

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
    def __init__(self, site_dir, appdata, files=None, odds=None):
        self.site = Path(site_dir)
        self.odds = odds  # fields -> the session's odds for them, asked by the page
        self.form_path = form_file(appdata)
        self.submitted = []
        self.files = dict(files or {})  # URL path -> a file served as it is
        self.served = set()  # the URL paths of those files sent so far
        self.form_arrived = threading.Event()
        self._lock = threading.Lock()
        self._status = b""
        self.last_asked = time.monotonic()  # started with the page about to be opened
        self.publish(state="waiting")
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
                path = urlsplit(self.path).path
                if path in ("/", "/index.html"):
                    page = (frontend.site / "index.html").read_text()
                    page = page.replace("</body>", '<script src="host_bridge.js"></script>\n</body>')
                    self._send(HTTPStatus.OK, page.encode(), "text/html; charset=utf-8")
                elif path == "/scripts.js":
                    self._send(HTTPStatus.OK, (frontend.site / "scripts.js").read_bytes(),
                               "text/javascript")
                elif path == "/host_bridge.js":
                    self._send(HTTPStatus.OK, BRIDGE.read_bytes(), "text/javascript")
                elif path == "/status":
                    frontend.last_asked = time.monotonic()
                    with frontend._lock:
                        body = frontend._status
                    self._send(HTTPStatus.OK, body, "application/json")
                elif path == "/odds":
                    # Its own request thread: the page never waits on the session.
                    fields = dict(parse_qsl(urlsplit(self.path).query))
                    try:
                        answer = frontend.odds(fields) if frontend.odds else {"offered": False}
                    except (TypeError, ValueError) as e:
                        answer = {"problem": str(e)}
                    self._send(HTTPStatus.OK, json.dumps(answer).encode(), "application/json")
                elif path in frontend.files and Path(frontend.files[path]).is_file():
                    kind = mimetypes.guess_type(path)[0] or "application/octet-stream"
                    self._send(HTTPStatus.OK, Path(frontend.files[path]).read_bytes(), kind)
                    frontend.served.add(path)
                elif path == "/favicon.ico":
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
                frontend.publish(state="submitted")
                frontend.form_arrived.set()
                self._send(HTTPStatus.OK, b"stored")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, **status):
        """What /status answers from now on: the session as the host sees it."""
        body = json.dumps(status).encode()
        with self._lock:
            self._status = body

    def wait_for_form(self):
        """Returns once a form was submitted since the last call; a wait
        that Ctrl-C can end."""
        while not self.form_arrived.wait(0.2):
            pass
        self.form_arrived.clear()
        return self.submitted[-1]

    def clear_form(self):
        """Empties the form file, so that the next session waits for a new form."""
        self.form_arrived.clear()
        self.form_path.write_text("")

    def wait_served(self, path, seconds):
        """Waits up to `seconds` (real time) until the page fetched `path`."""
        pause = threading.Event()  # keeps real time when the demo scales time.sleep
        for _ in range(int(seconds * 10)):
            if path in self.served:
                break
            pause.wait(0.1)
        return path in self.served

    def page_is_open(self, seconds=PAGE_GONE_AFTER):
        """A page asked for the session within the last `seconds` (real time)."""
        return time.monotonic() - self.last_asked < seconds

    def wait_for_the_picture(self, path, seconds=30):
        """After the session: waits until the page fetched the picture, or no
        page has asked for the session for a while, saying what it waits for."""
        if path in self.served:
            return True
        print(f"Waiting for the page at {self.url} to fetch the balance picture "
              f"(at most {seconds} s; Ctrl-C ends the wait).", flush=True)
        pause = threading.Event()
        end = time.monotonic() + seconds
        while path not in self.served and self.page_is_open() and time.monotonic() < end:
            pause.wait(0.1)
        if path in self.served:
            return True
        print("No page fetched it: " + ("no page is open on the session."
                                        if not self.page_is_open()
                                        else f"{seconds} s went by."), flush=True)
        return False

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def serve_for_demo(out_dir, page_dir=None, files=None, odds=None):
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
    frontend = Frontend(site, appdata, files, odds)
    print(f"Open {frontend.url} in a browser, choose Trekline, its round's length, its betting "
          "option and a mode, and press Start. The session waits for the form.", flush=True)
    return frontend
