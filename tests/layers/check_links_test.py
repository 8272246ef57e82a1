#!/usr/bin/env python3
"""The link check fails when an object of the engine uses a symbol defined only in a layer (or a
node family) it may not include, passes when it uses its own, a lower layer's or an outside
library's, holds its list of known exceptions to the names still in use, and keeps node code off
the per-render records."""
import importlib.machinery
import importlib.util
import json
import os
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def load_check():
    loader = importlib.machinery.SourceFileLoader("check_layers", SCRIPT)
    spec = importlib.util.spec_from_loader("check_layers", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# A stand-in for nm: prints the symbols the table gives each object, in nm's POSIX format.
FAKE_NM = """#!/usr/bin/env python3
import json, sys
table = json.load(open(sys.argv[0] + ".json"))
for obj in sys.argv[1:]:
    if obj.startswith("-"):
        continue
    for name, kind in table[obj]:
        print(obj + ": " + name, kind, "0000000000000000 0000000000000010" if kind != "U" else "")
"""

# Each case: {object below the engine's object folder: [(symbol, nm type)]}, the known exceptions,
# and the words every fault line must hold (none: the check passes).
CASES = [
    # Down the layers, within one family, from a family into common/, and outside libraries.
    ({"host/a.cpp.o": [("render()", "T"), ("fork_call()", "U"), ("glow_row()", "U")],
      "runtime/fork.cpp.o": [("fork_call()", "T"), ("memcpy", "U")],
      "nodes/glow/g.cpp.o": [("glow_row()", "T"), ("box_blur()", "U"), ("glow_help()", "U")],
      "nodes/glow/h.cpp.o": [("glow_help()", "T")],
      "nodes/common/box.cpp.o": [("box_blur()", "T"), ("fork_call()", "U")]}, set(), []),
    # Up the layers: runtime calling host.
    ({"host/a.cpp.o": [("render()", "T")], "runtime/fork.cpp.o": [("render()", "U")]}, set(),
     ["src/runtime/fork.cpp", "render()", "host"]),
    # CMake names some objects through "./".
    ({"./host/a.cpp.o": [("render()", "T")], "./runtime/fork.cpp.o": [("render()", "U")]}, set(),
     ["src/runtime/fork.cpp", "render()", "host"]),
    # A weak (inline) copy in a lower layer's own object is its own definition.
    ({"host/a.cpp.o": [("helper()", "W")], "runtime/b.cpp.o": [("helper()", "W")], "runtime/c.cpp.o": [("helper()", "U")]},
     set(), []),
    # One family using another's, and common/ using a family's.
    ({"nodes/glow/g.cpp.o": [("blur_row()", "U")], "nodes/blur/b.cpp.o": [("blur_row()", "T")]}, set(),
     ["src/nodes/glow/g.cpp", "blur_row()", "nodes/blur"]),
    ({"nodes/common/c.cpp.o": [("glow_row()", "U")], "nodes/glow/g.cpp.o": [("glow_row()", "T")]}, set(),
     ["src/nodes/common/c.cpp", "glow_row()", "nodes/glow"]),
    # A known exception excuses its name only, and a name no lower layer uses any more must go.
    ({"nodes/blur/b.cpp.o": [("eval_into(node*, int)", "U"), ("other()", "U")],
      "host/e.cpp.o": [("eval_into(node*, int)", "T"), ("other()", "T")]}, {"eval_into"},
     ["src/nodes/blur/b.cpp", "other()", "host"]),
    ({"host/e.cpp.o": [("eval_into(node*, int)", "T")]}, {"eval_into"}, ["KNOWN_UPCALLS", "eval_into"]),
    # Node code reads the render context, never the per-render records (an inline helper's use
    # shows in the object too); the layers below may.
    ({"nodes/film/f.cpp.o": [("render_env", "U")], "runtime/r.cpp.o": [("render_env", "B")]}, set(),
     ["src/nodes/film/f.cpp", "render_env"]),
    ({"genotype/g.cpp.o": [("render_env", "U"), ("conv", "U")], "runtime/r.cpp.o": [("render_env", "B")],
      "convert/c.cpp.o": [("conv", "B")]}, set(), []),
]


def main():
    check = load_check()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        nm = os.path.join(tmp, "nm")
        with open(nm, "w") as f:
            f.write(FAKE_NM)
        os.chmod(nm, 0o755)
        for number, (objects, known, words) in enumerate(CASES, 1):
            paths = {os.path.join(tmp, "src", "CMakeFiles", "corvid_engine.dir", o): syms for o, syms in objects.items()}
            with open(nm + ".json", "w") as f:
                json.dump(paths, f)
            check.KNOWN_UPCALLS = sorted(known)
            faults = check.check_links(nm, list(paths))
            ok = (not faults) if not words else (len(faults) == 1 and all(w in faults[0] for w in words))
            if not ok:
                failures += 1
                print(f"FAILED case {number}: {faults!r}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
