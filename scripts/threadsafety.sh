#!/usr/bin/env bash
# The lock rules, checked by the compiler: clang's thread-safety analysis (-Wthread-safety
# -Werror=thread-safety, util/ThreadSafety.h) over every source of the system's own targets
# (sso/, xcap/, hook/, desktop/ and the generated XML bindings) and of our versions of the
# outside libraries in common/ (whose HTTP client's state every stop and logout rests on); not
# the platform stand-ins, the test servers or any test. The analysis needs no object code: each source is only
# parsed and checked (-fsyntax-only), with the flags of a clang configuration of the tree in a
# build folder of its own (narrow text in UTF-8: clang has no GBK execution character set).
# Runs no test. TSA_BUILD_DIR (build-tsa) and JOBS (default: one per processor) override.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${TSA_BUILD_DIR:-build-tsa}
JOBS=${JOBS:-$(nproc)}
bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DPW_FOLDERS= \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The bindings' generated headers, which the system's sources include.
cmake --build "$BUILD" --target pw_bindings_sources >/dev/null
python3 - "$(pwd)" "$(cd "$BUILD" && pwd)" "$JOBS" <<'PY'
import concurrent.futures, json, os, shlex, subprocess, sys

root, build, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
system = [os.path.join(root, d) + "/" for d in ("common", "sso", "xcap", "hook", "desktop")]
system.append(os.path.join(build, "xcap", "bindings", "generated") + "/")

def wanted(path):
    return any(path.startswith(d) for d in system) and "/tests/" not in path

entries = []
for e in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.normpath(os.path.join(e["directory"], e["file"]))
    if wanted(path):
        entries.append((path, e))

def check(item):
    path, e = item
    args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        out.append(a)
    if "-Wthread-safety" not in out:
        return path, 1, "compiled without -Wthread-safety: " + " ".join(out)
    r = subprocess.run(out + ["-fsyntax-only"], cwd=e["directory"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    return path, r.returncode, r.stdout

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for path, rc, text in pool.map(check, sorted(entries, key=lambda x: x[0])):
        if rc != 0:
            failed += 1
            print("FAILED: " + os.path.relpath(path, root))
            print(text)
print("%d sources of the system checked, %d failed" % (len(entries), failed))
sys.exit(1 if failed or not entries else 0)
PY
