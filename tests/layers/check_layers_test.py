#!/usr/bin/env python3
"""The include-rule check fails on a tree that breaks a layer rule and passes on one that does not."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

CASES = [
    # (file, include, breaks a rule)
    ("src/host/a.cpp", "runtime/messages.h", False),
    ("src/nodes/blur/a.cpp", "nodes/common/node_env.h", False),
    ("src/nodes/glow/a.cpp", "nodes/glow/b.h", False),
    ("src/nodes/common/a.cpp", "nodes/common/b.h", False),
    ("src/frontend/a.cpp", "runtime/messages.h", False),
    ("hostsim/a.cpp", "hostapi/effect_api.h", False),
    ("hostsim/a.cpp", "hostsim.h", False),
    ("src/runtime/a.cpp", "host/globals.h", True),
    ("src/genotype/a.cpp", "nodes/pixel/pixel_ops.h", True),
    ("src/convert/a.cpp", "genotype/genotype.h", True),
    ("src/nodes/pixel/a.cpp", "host/render_state.h", True),
    # Node families: each sees common/ and itself only; common/ sees no family.
    ("src/nodes/glow/a.cpp", "nodes/blur/b.h", True),
    ("src/nodes/light/a.h", "nodes/pixel/noise_ops.h", True),
    ("src/nodes/common/a.cpp", "nodes/warp/b.h", True),
    ("src/nodes/blur/a.cpp", "nodes/node_env.h", True),
    ("src/widgets/a.cpp", "host/globals.h", True),
    ("src/frontend/a.cpp", "runtime/fork.h", True),
    ("hostsim/a.cpp", "runtime/messages.h", True),
    # Relative includes count where the compiler finds them: from the including file's folder.
    ("src/nodes/pixel/a.cpp", "../../host/render_state.h", True),
    ("src/nodes/pixel/a.cpp", "./../../host/render_state.h", True),
    ("src/nodes/glow/a.cpp", "../blur/b.h", True),
    ("src/nodes/common/a.cpp", "../light/b.h", True),
    ("hostsim/a.cpp", "../src/runtime/messages.h", True),
    ("src/nodes/glow/a.cpp", "../common/b.h", False),
    ("src/nodes/glow/a.cpp", "b.h", False),
    ("src/host/a.cpp", "../nodes/blur/b.h", False),
]


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def main():
    failures = 0
    for path, include, breaks in CASES:
        with tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full))
            with open(full, "w") as f:
                f.write(f'#include "{include}"\n')
            r = run(root)
            ok = (r.returncode == 1 and include in r.stdout) if breaks else (r.returncode == 0 and not r.stdout)
            if not ok:
                failures += 1
                print(f"FAILED: {path} including {include}: exit {r.returncode}, output {r.stdout!r}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
