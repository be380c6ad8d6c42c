"""CPython alone, without Trekline: three interpreters, two of them isolated
subinterpreters with their own GIL, doing allocation-heavy pure-Python work at
the same time, under the debug allocator.

    python tools/subinterpreters_debug_allocator.py [RUNS [JOBS [ALLOCATOR]]]

runs RUNS child processes (JOBS at a time) in development mode with
PYTHONMALLOC=ALLOCATOR (debug unless given) and prints their exit statuses,
with the first lines of each kind of failure. Under the debug allocator some
CPython 3.12 children end by a signal ("munmap_chunk(): invalid pointer",
"Fatal Python error: Aborted", a debug block with its pad bytes overwritten):
3.12 switches the raw allocator under interpreters that have their own GIL.
3.13 has none of it, nor has 3.12 with its default allocator.
"""
import collections
import concurrent.futures
import os
import subprocess
import sys

# What each interpreter does: allocation-heavy pure Python, much as an
# estimate's child does around its solve (imports, JSON, lists, dicts).
WORK = """
import json, email.message, random
rng = random.Random(7)
for round in range(60):
    rows = [{"spin": i, "balance": rng.random() * 100, "tag": str(i) * 3} for i in range(2000)]
    text = json.dumps(rows)
    back = json.loads(text)
    assert len(back) == len(rows)
    message = email.message.EmailMessage()
    message["Subject"] = text[:50]
    del rows, text, back
"""

CHILD = """
import sys, threading
sys.modules["_datetime"] = None  # 3.12's _datetime refuses a second isolated interpreter
try:
    import _interpreters  # 3.13 on
    def run_isolated(code):
        interp = _interpreters.create(_interpreters.new_config("isolated"))
        try:
            failure = _interpreters.exec(interp, code)
            assert failure is None, failure.formatted
        finally:
            _interpreters.destroy(interp)
except ImportError:
    import _xxsubinterpreters as xx
    def run_isolated(code):
        interp = xx.create(isolated=True)
        try:
            xx.run_string(interp, code)
        finally:
            xx.destroy(interp)

PRELUDE = 'import sys\\nsys.modules["_datetime"] = None\\n'
WORK = sys.argv[1]
threads = [threading.Thread(target=run_isolated, args=(PRELUDE + WORK,)) for _ in range(2)]
for t in threads:
    t.start()
exec(WORK, {})
for t in threads:
    t.join()
print("ok")
"""


def one_run(allocator):
    env = dict(os.environ, PYTHONMALLOC=allocator, PYTHONDEVMODE="1")
    done = subprocess.run([sys.executable, "-c", CHILD, WORK], capture_output=True, text=True, errors="replace",
                          env=env, timeout=600)
    return done.returncode, (done.stderr or done.stdout).strip().splitlines()[:3]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    allocator = sys.argv[3] if len(sys.argv) > 3 else "debug"
    ends = collections.Counter()
    first = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for code, lines in pool.map(one_run, [allocator] * runs):
            ends[code] += 1
            if code != 0 and code not in first:
                first[code] = lines
    print(f"CPython {sys.version.split()[0]}, PYTHONMALLOC={allocator}: {runs} runs, exit statuses "
          f"{dict(sorted(ends.items()))}")
    for code, lines in first.items():
        print(f"  status {code}:", *lines, sep="\n    ")
    return 1 if set(ends) - {0} else 0


if __name__ == "__main__":
    sys.exit(main())
