"""Plays one live Trekline session on the stand-in host's simulated table.

The engine is unchanged; only the interpreter's clock and sleep are scaled
so that a session of many minutes plays in seconds. The demo's rooms are in
trekdemo/; this is the command that demo.sh and the tests run.
"""
import sys

# The stand-in host's modules come from host/ (demo.sh puts it on PYTHONPATH),
# as a real host's own modules are importable in its interpreter.
from trekdemo.run import cli

if __name__ == "__main__":
    sys.exit(cli())
