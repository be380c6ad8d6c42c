"""The demo's page server.

It serves the host's page and script (after the Trekline installer patched
them) on a loopback port chosen at run time, with the demo's own parts added
(demo/page/: its odds, its comparison, their style and its script), and writes each submitted form
as one JSON object into form_data.txt in the per-user data folder, where the
live session picks it up. The demo's script sends the form from the page and
shows there what the demo publishes of the session (/status) and the files
it names, such as the balance picture.
"""
from __future__ import annotations

import collections
import contextlib
import html
import importlib.util
import json
import mimetypes
import os
import re
import select
import shutil
import socket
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
PAGE = Path(__file__).resolve().parents[2] / "host" / "page"  # the host's own page and script
DEMO_PAGE = Path(__file__).resolve().parents[1] / "page"  # what the demo adds to it
# A page on this machine sends a request at once: a connection silent this
# long (real seconds) is dropped, and more connections than this at once are
# told the host is busy, so that no flood holds the host's threads.
REQUEST_SECONDS = 5.0
MAX_CONNECTIONS = 128
# The odds: at most this many solves at once, this many questions waiting
# for one, and this many answers kept (a question asked again is not solved again).
MAX_SOLVES = 2
MAX_WAITING = 16
KEPT_ANSWERS = 64
MAX_FIELDS = 64
# The demo's script names its page in this header: the page's newer question
# replaces an older one still waiting.
PAGE_HEADER = "X-Page"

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


# On Windows a reader's open handle refuses a replace of the file for a
# moment (WinError 5): the writer tries again this long, each millisecond.
REPLACE_SECONDS = 2.0


def write_form(path, fields, seconds=REPLACE_SECONDS):
    """Replaces the form file whole, so a reader never sees half a form.
    A replace refused while the engine reads the file is tried again for up
    to `seconds`; then the PermissionError is raised and the file stays."""
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=".form-")
    try:
        with os.fdopen(fd, "w") as f:
            json.dump(fields, f)
        _replace_while_refused(tmp, path, seconds)
    except BaseException:
        os.unlink(tmp)
        raise


def _replace_while_refused(source, target, seconds):
    end = time.monotonic() + seconds
    pause = threading.Event()  # real time, whatever the demo made of time.sleep
    while True:
        try:
            return os.replace(source, target)
        except PermissionError:
            if time.monotonic() >= end:
                raise
            pause.wait(0.001)


class Refused(ValueError):
    """A question the host refuses as asked: answered 400, with the reason
    and the field at fault when there is one."""

    def __init__(self, words, field=None):
        super().__init__(words)
        self.field = field

    def answer(self):
        return {"problem": str(self), **({"field": self.field} if self.field else {})}


class Answer:
    """An answer to the page's question that needs no solve."""

    def __init__(self, body):
        self.body = body


class _Ask:
    """One request waiting for the answer to its question."""

    def __init__(self, key, page):
        self.key, self.page = key, page
        self.settled = threading.Event()
        self.status, self.body = HTTPStatus.OK, None

    def settle(self, status, body):
        if not self.settled.is_set():  # the first answer is the one sent
            self.status, self.body = status, body
            self.settled.set()


class OddsDesk:
    """Answers the page's questions for the odds with a few solver threads.
    A question is solved once and its answer kept; a page's newer question
    replaces its older one still waiting, and a solve nobody waits for any
    more is not started. A solve under way cannot be stopped from another
    thread: it runs to its end, and its answer goes to whoever still waits."""

    def __init__(self, odds, solvers=MAX_SOLVES):
        self.odds = odds  # question(fields) -> key or Answer; solve(key) -> answer
        self._lock = threading.Lock()
        self._queue = collections.OrderedDict()  # key -> the asks of a solve not started
        self._running = {}  # key -> the asks of a solve under way
        self._answers = collections.OrderedDict()  # key -> answer, the latest last
        self._latest = {}  # page -> its latest ask still waiting
        self._work = threading.Semaphore(0)
        self._closed = False
        self.solves = 0  # solves started, for the host's own account
        self._solvers = solvers
        for n in range(solvers):
            threading.Thread(target=self._solver, name=f"odds-solver-{n}", daemon=True).start()

    def ask(self, key, page=None):
        """The ask for this question (settled at once when its answer is
        kept), or None when too many wait already."""
        ask = _Ask(key, page)
        with self._lock:
            older = self._latest.pop(page, None) if page is not None else None
            if older is not None:
                self._drop(older)
                older.settle(HTTPStatus.OK, {"replaced": True})
            if key in self._answers:
                self._answers.move_to_end(key)
                ask.settle(HTTPStatus.OK, self._answers[key])
                return ask
            if self._waiting() >= MAX_WAITING:
                return None
            if page is not None:
                self._latest[page] = ask
            if key in self._running:
                self._running[key].append(ask)
            elif key in self._queue:
                self._queue[key].append(ask)
            else:
                self._queue[key] = [ask]
                self._work.release()
        return ask

    def _waiting(self):
        return sum(len(asks) for table in (self._queue, self._running) for asks in table.values())

    def leave(self, ask):
        """The client of this ask has gone."""
        with self._lock:
            self._drop(ask)

    def _drop(self, ask):
        if self._latest.get(ask.page) is ask:
            del self._latest[ask.page]
        for table in (self._queue, self._running):
            asks = table.get(ask.key)
            if asks and ask in asks:
                asks.remove(ask)
                if not asks and table is self._queue:
                    del self._queue[ask.key]  # nobody waits: never solved

    def _next(self):
        while True:
            self._work.acquire()
            with self._lock:
                if self._closed:
                    return None
                if self._queue:
                    key, asks = self._queue.popitem(last=False)
                    self._running[key] = asks
                    self.solves += 1
                    return key
                # that question was dropped before its turn

    def _solver(self):
        while (key := self._next()) is not None:
            try:
                status, body = HTTPStatus.OK, self.odds.solve(key)
                kept = True
            except (TypeError, ValueError) as e:
                status, body, kept = HTTPStatus.OK, {"problem": str(e)}, False
            except Exception as e:  # the page gets an answer; the solver goes on
                status, body, kept = HTTPStatus.INTERNAL_SERVER_ERROR, {"problem": repr(e)}, False
            with self._lock:
                asks = self._running.pop(key)
                if kept:
                    self._answers[key] = body
                    while len(self._answers) > KEPT_ANSWERS:
                        self._answers.popitem(last=False)
                for ask in asks:
                    self._drop(ask)
                    ask.settle(status, body)

    def close(self):
        """No more solves; every ask still waiting is told the host stopped."""
        with self._lock:
            self._closed = True
            waiting = [a for asks in (*self._queue.values(), *self._running.values())
                       for a in asks]
            self._queue.clear()
        for ask in waiting:
            ask.settle(HTTPStatus.SERVICE_UNAVAILABLE, {"problem": "the host has stopped"})
        for _ in range(self._solvers):
            self._work.release()


def client_left(sock):
    """The client has closed its end: the socket reads as at its end."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        return bool(readable) and sock.recv(1, socket.MSG_PEEK) == b""
    except (OSError, ValueError):
        return True


def content_length(headers):
    """The body's length in bytes, or raises Refused with the reason."""
    if headers.get("Transfer-Encoding") is not None:
        raise Refused("the form must come with a Content-Length, not in chunks")
    given = headers.get_all("Content-Length") or []
    if not given:
        raise Refused("the form came without a Content-Length")
    if len(set(given)) > 1:
        raise Refused(f"the form came with {len(given)} different Content-Length headers")
    if not re.fullmatch(r"[0-9]{1,9}", given[0]):
        raise Refused(f"Content-Length must be a whole number of bytes, not {given[0]!r}")
    length = int(given[0])
    if not 0 < length <= MAX_FORM_BYTES:
        raise Refused(f"the form must hold 1 to {MAX_FORM_BYTES} bytes, not {length}")
    return length


def amount_fields(fields):
    """The amount fields the host adds to its form, with their values, as
    HTML; fields: {"name", "label", "value"} each."""
    rows = []
    for f in fields:
        name, label, value = (html.escape(str(f[k])) for k in ("name", "label", "value"))
        rows.append(f'<div class="amount"><label for="amount_{name}">{label}</label>'
                    f'<input type="text" inputmode="decimal" id="amount_{name}" name="{name}" '
                    f'value="{value}" data-default="{value}" autocomplete="off"></div>')
    return ('<div id="amount_fields">' + "".join(rows) +
            '<p id="amount_problem" role="alert" aria-live="polite"></p></div>\n')


def read_form_body(handler):
    """The form object of a POST, or raises Refused with the reason."""
    length = content_length(handler.headers)
    body = handler.rfile.read(length)
    if len(body) < length:
        raise Refused(f"the form ended after {len(body)} of its {length} bytes")
    try:
        fields = json.loads(body)
    except RecursionError:
        raise Refused("the form is nested too deeply") from None
    except ValueError:
        raise Refused("the form is not JSON") from None
    if not isinstance(fields, dict):
        raise Refused("the form is not a JSON object")
    nested = next((name for name, value in fields.items() if isinstance(value, (dict, list))),
                  None)
    if nested is not None:  # the page sends text and numbers only
        raise Refused(f"the form's field {said(nested)} holds a list or an object, not a value")
    return fields


def said(text, most=40):
    """Any text as it can be printed or sent: quoted and escaped, cut short."""
    shown = repr(text)
    return shown if len(shown) <= most else shown[:most] + "..."


def utf8(words):
    """Words for a body or a line, whatever they hold (a lone surrogate too)."""
    return str(words).encode("utf-8", "backslashreplace")


DEMO_FILES = {"/demo_page.js": "text/javascript", "/demo_page.css": "text/css"}


def with_the_demo_s_parts(page):
    """The host's page as served: the demo's style, its odds under the
    host's form, its comparison and its script added to what the host and
    the installer made of the page."""
    part = lambda name: (DEMO_PAGE / name).read_text()  # noqa: E731
    page = page.replace("</head>", '<link rel="stylesheet" href="demo_page.css">\n</head>', 1)
    page = page.replace("</form>\n", "</form>\n" + part("odds.html"), 1)
    return page.replace("</body>", part("compare.html") +
                        '<script src="demo_page.js"></script>\n</body>')


class _Handler(BaseHTTPRequestHandler):
    timeout = REQUEST_SECONDS  # for each read and write on the connection

    @property
    def frontend(self):
        return self.server.frontend

    def log_message(self, format, *args):
        pass

    def handle_one_request(self):
        self.server.wait_on_client(self.connection)  # the request's whole time starts now
        super().handle_one_request()

    def _send(self, status, body=b"", kind="text/plain"):
        self.server.wait_on_client(self.connection)  # a client slow to read is cut too
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.server.client_done(self.connection)

    def _send_json(self, status, answer):
        self._send(status, json.dumps(answer).encode(), "application/json")

    def do_GET(self):
        self.server.client_done(self.connection)
        url = urlsplit(self.path)
        frontend, path = self.frontend, url.path
        if path in ("/", "/index.html"):
            page = with_the_demo_s_parts((frontend.site / "index.html").read_text())
            offered = getattr(frontend.desk.odds, "fields", None) if frontend.desk else None
            if offered:  # the amounts, before the form's Start
                page = page.replace('<button type="submit"',
                                    amount_fields(offered()) + '<button type="submit"', 1)
            self._send(HTTPStatus.OK, page.encode(), "text/html; charset=utf-8")
        elif path == "/scripts.js":
            self._send(HTTPStatus.OK, (frontend.site / "scripts.js").read_bytes(),
                       "text/javascript")
        elif path in DEMO_FILES:
            self._send(HTTPStatus.OK, (DEMO_PAGE / path[1:]).read_bytes(), DEMO_FILES[path])
        elif path == "/status":
            frontend.last_asked = time.monotonic()
            self._send(HTTPStatus.OK, frontend.status(), "application/json")
        elif path == "/odds":
            self._odds(url.query, frontend.desk, "question")
        elif path == "/compare":
            self._odds(url.query, frontend.compare_desk, "compare_question")
        elif path == "/bankroll":  # over many sessions, on the odds' own solver threads
            self._odds(url.query, frontend.desk, "bankroll_question")
        elif path == "/outcomes":
            self._odds(url.query, frontend.picture_desk, "outcomes_question")
        elif path in frontend.files and Path(frontend.files[path]).is_file():
            kind = mimetypes.guess_type(path)[0] or "application/octet-stream"
            self._send(HTTPStatus.OK, Path(frontend.files[path]).read_bytes(), kind)
            frontend.served.add(path)
        elif path == "/favicon.ico":
            self._send(HTTPStatus.NO_CONTENT)
        else:
            self._send(HTTPStatus.NOT_FOUND)

    def _odds(self, query, desk, questioner):
        """The session's odds (or every option's) for the options in the
        query; the page goes on while they are worked out."""
        asks = getattr(desk.odds, questioner, None) if desk else None
        if asks is None:
            return self._send_json(HTTPStatus.OK, {"offered": False})
        try:
            # An emptied field is asked as empty, and refused as the form would be.
            fields = dict(parse_qsl(query, keep_blank_values=True, max_num_fields=MAX_FIELDS))
            question = asks(fields)
        except Refused as e:
            return self._send_json(HTTPStatus.BAD_REQUEST, e.answer())
        except ValueError:
            return self._send_json(HTTPStatus.BAD_REQUEST,
                                   {"problem": f"more than {MAX_FIELDS} fields"})
        if isinstance(question, Answer):
            return self._send_json(HTTPStatus.OK, question.body)
        ask = desk.ask(question, self.headers.get(PAGE_HEADER))
        if ask is None:
            return self._send_json(HTTPStatus.SERVICE_UNAVAILABLE,
                                   {"problem": "the host is busy with other questions"})
        while not ask.settled.wait(0.1):
            if client_left(self.connection):
                return desk.leave(ask)  # nobody to answer
        self._send_json(ask.status, ask.body)

    def do_POST(self):
        if urlsplit(self.path).path != "/form":
            return self._send(HTTPStatus.NOT_FOUND)
        try:
            fields = read_form_body(self)
        except Refused as e:
            self.close_connection = True  # what is left of its body is not read
            return self._send(HTTPStatus.BAD_REQUEST, utf8(e))
        self.server.client_done(self.connection)
        refusal = self.frontend.refusal(fields)
        if refusal:  # what the session would refuse never reaches the form file
            return self._send(HTTPStatus.BAD_REQUEST, utf8(refusal[0]))
        try:
            self.frontend.store_form(fields)
        except Refused as e:
            return self._send(HTTPStatus.BAD_REQUEST, utf8(e))
        except OSError as e:  # the page says so, and may send it again
            return self._send(HTTPStatus.SERVICE_UNAVAILABLE, utf8(e))
        self._send(HTTPStatus.OK, b"stored")


class _Server(ThreadingHTTPServer):
    """One thread per connection, up to a bound; a client that leaves is
    ordinary and says nothing. A request must arrive whole, and an answer
    be taken whole, within REQUEST_SECONDS; when every slot is taken, the
    connection that has waited on its client longest gives its slot up:
    slow clients, however many, never keep a page's request from its
    answer."""

    daemon_threads = True
    request_queue_size = MAX_CONNECTIONS  # a burst waits to be accepted, not refused

    def __init__(self, frontend):
        self.frontend = frontend
        self._slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
        # connection -> deadline, the oldest first: those waiting on their client
        self._reading = collections.OrderedDict()
        self._guard = threading.Lock()
        self._closed = threading.Event()
        super().__init__(("127.0.0.1", 0), _Handler)
        threading.Thread(target=self._drop_the_late, name="request deadlines",
                         daemon=True).start()

    def wait_on_client(self, connection):
        with self._guard:
            self._reading.pop(connection, None)
            self._reading[connection] = time.monotonic() + REQUEST_SECONDS

    def client_done(self, connection):
        with self._guard:
            self._reading.pop(connection, None)

    def _cut(self, connection):
        """Ends a connection waiting on its client: its handler meets the
        end at once and gives its slot back."""
        with contextlib.suppress(OSError):
            connection.shutdown(socket.SHUT_RDWR)

    def _drop_the_late(self):
        while not self._closed.wait(0.1):
            now = time.monotonic()
            with self._guard:
                late = [c for c, deadline in self._reading.items() if deadline <= now]
                for connection in late:
                    del self._reading[connection]
            for connection in late:
                self._cut(connection)

    def _give_up_the_oldest(self):
        with self._guard:
            if not self._reading:
                return False
            connection, _ = self._reading.popitem(last=False)
        self._cut(connection)
        return True

    def process_request(self, request, client_address):
        if not self._slots.acquire(blocking=False) and not (
                self._give_up_the_oldest() and self._slots.acquire(timeout=0.5)):
            busy = b"the host is busy"
            try:
                request.settimeout(0.5)
                request.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain"
                                b"\r\nContent-Length: %d\r\n\r\n%s" % (len(busy), busy))
            except OSError:
                pass
            return self.shutdown_request(request)
        self.wait_on_client(request)
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.client_done(request)
            self._slots.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.client_done(request)
            self._slots.release()

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], OSError):  # a client gone, or cut for its slowness
            return
        super().handle_error(request, client_address)

    def server_close(self):
        self._closed.set()
        super().server_close()


class Frontend:
    def __init__(self, site_dir, appdata, files=None, odds=None):
        self.site = Path(site_dir)
        self.form_path = form_file(appdata)
        self.form = None  # the latest form submitted
        self.files = dict(files or {})  # URL path -> a file served as it is
        self.served = set()  # the URL paths of those files sent so far
        self.form_arrived = threading.Event()
        self.taking = True  # no form taken yet, or the last one emptied
        self._taking = threading.Lock()
        self._lock = threading.Lock()
        self._status = b""
        self._carried = {}  # the form submitted and its odds, in every status
        self.last_asked = time.monotonic()  # started with the page about to be opened
        self.publish(state="waiting")
        self.form_path.parent.mkdir(parents=True, exist_ok=True)
        if not self.form_path.exists():
            self.form_path.write_text("")  # nothing submitted yet
        # odds: question(fields) -> a key to solve or an Answer; solve(key) -> answer;
        # may also offer compare_question(fields) (solved by one thread of its
        # own: a table takes seconds, and the odds never wait for one),
        # fields() (the amount fields) and refusal(form) -> (words, field) or None.
        self.desk = OddsDesk(odds) if odds else None
        self.compare_desk = OddsDesk(odds, solvers=1) \
            if hasattr(odds, "compare_question") else None
        # outcomes_question(fields): a picture drawn for the page, on one thread
        self.picture_desk = OddsDesk(odds, solvers=1) \
            if hasattr(odds, "outcomes_question") else None
        self.server = _Server(self)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.1,), daemon=True)
        self.thread.start()

    def publish(self, **status):
        """What /status answers from now on: the session as the host sees it,
        with the form submitted and its odds, so a page loaded again shows them."""
        with self._lock:
            self._status = json.dumps({**self._carried, **status}).encode()
            self._shown = status

    def carry(self, **items):
        """Items every status carries from now on, until the form is emptied."""
        with self._lock:
            self._carried.update(items)
            self._status = json.dumps({**self._carried, **self._shown}).encode()

    def refusal(self, fields):
        """(words, field) when the session would refuse this form, else None."""
        check = getattr(self.desk.odds, "refusal", None) if self.desk else None
        return check(fields) if check else None

    def status(self):
        with self._lock:
            return self._status

    def store_form(self, fields):
        """Writes the form for the session; a Refused once a form was taken
        and not yet emptied: the session under way reads no other."""
        with self._taking:
            if not self.taking:
                raise Refused("a session is already under way on this page: the host takes a "
                              "new form once it asks again")
            write_form(self.form_path, fields)
            self.taking = False
        self.form = fields
        with self._lock:
            self._carried = {"form": fields}
        self.publish(state="submitted")
        self.form_arrived.set()

    def wait_for_form(self):
        """Returns once a form was submitted since the last call; a wait
        that Ctrl-C can end."""
        while not self.form_arrived.wait(0.1):  # Ctrl-C within 0.1 s where a wait is not cut
            pass
        self.form_arrived.clear()
        return self.form

    def clear_form(self):
        """Empties the form file, so that the next session waits for a new form."""
        self.form_arrived.clear()
        self.form_path.write_text("")
        with self._lock:
            self._carried = {}
        with self._taking:
            self.taking = True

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

    def wait_for_the_pictures(self, paths, seconds=30):
        """After the session: waits until the page fetched each picture, or no
        page has asked for the session for a while, saying what it waits for.
        The server stops after this, so a picture not yet fetched is lost."""
        missing = lambda: [p for p in paths if p not in self.served]  # noqa: E731
        if not missing():
            return True
        print(f"Waiting for the page at {self.url} to fetch the session's pictures "
              f"(at most {seconds} s; Ctrl-C ends the wait).", flush=True)
        pause = threading.Event()
        end = time.monotonic() + seconds
        while missing() and self.page_is_open() and time.monotonic() < end:
            pause.wait(0.1)
        if not missing():
            return True
        print("No page fetched " + ", ".join(p.lstrip("/") for p in missing()) + ": " +
              ("no page is open on the session." if not self.page_is_open()
               else f"{seconds} s went by."), flush=True)
        return False

    def stop(self):
        for desk in (self.desk, self.compare_desk, self.picture_desk):
            if desk:
                desk.close()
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
    amounts = " check the amounts (the command line's are filled in)" \
        if frontend.desk and hasattr(frontend.desk.odds, "fields") else ""
    print(f"Open {frontend.url} in a browser, choose Trekline, its round's length, its betting "
          f"option and a mode,{amounts} and press Start. The session waits for the form.",
          flush=True)
    return frontend
