"""Child script: plays the demo (its options after the first two arguments)
and prints, as its last line, the Python memory still held at spin END that
was allocated from spin START on, as JSON: {"start", "end", "held"}."""
import json
import sys
import tracemalloc

import Rotamat
import demo

START, END = int(sys.argv[1]), int(sys.argv[2])
measured = {"start": START, "end": END, "held": None}
configure = Rotamat.configure


def configure_counting(**kwargs):
    table = configure(**kwargs)
    spins = [0]

    def on_spin(number):
        spins[0] += 1
        if spins[0] == START:
            tracemalloc.start()
        elif spins[0] == END:
            measured["held"] = tracemalloc.get_traced_memory()[0]
            tracemalloc.stop()
    table.on_spin = on_spin
    return table


Rotamat.configure = configure_counting
code = demo.cli(sys.argv[3:])
print(json.dumps(measured), flush=True)
sys.exit(code)
