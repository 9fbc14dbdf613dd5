#!/usr/bin/python3
"""A compiler warning fails the build: one source file of the build is compiled again, with
its very command from compile_commands.json, beside a copy that adds an unused variable; the
copy must fail with that warning reported as an error. scripts/test.sh configures its build
with -DKELVO_WERROR=ON; a build without it fails this test.
    tests/compiler/warnings_test.py BUILD_DIR"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

build = sys.argv[1]
with open(os.path.join(build, "compile_commands.json")) as f:
    entries = json.load(f)
entry = next(e for e in entries if e["file"].endswith("app/cmd/main.cpp"))
args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]

with open(entry["file"]) as f:
    source = f.read()
failed = []
with tempfile.TemporaryDirectory() as tmp:
    def compile(text):
        src = os.path.join(tmp, "main.cpp")
        with open(src, "w") as out:
            out.write(text)
        # The same command on the copy, its output and dependency files left out.
        cmd, drop_next = [], False
        for a in args:
            if drop_next:
                drop_next = False
            elif a in ("-o", "-MF", "-MT", "-MQ"):
                drop_next = True
            elif a in ("-MD", "-MMD"):
                pass
            elif os.path.abspath(os.path.join(entry["directory"], a)) == entry["file"]:
                cmd.append(src)
            else:
                cmd.append(a)
        cmd += ["-o", os.path.join(tmp, "main.o")]
        return subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)

    clean = compile(source)
    if clean.returncode != 0:
        failed.append("the file as it is does not compile:\n" + clean.stderr[-2000:])
    bad = compile(source + "\nint kelvo_warning_probe() {\n  int unused_probe = 0;\n  return 0;\n}\n")
    if bad.returncode == 0:
        failed.append("a file with an unused variable compiles: warnings are not errors in this build "
                      "(configure it with -DKELVO_WERROR=ON, as scripts/test.sh does)")
    elif "unused_probe" not in bad.stderr or "error" not in bad.stderr:
        failed.append("the probe failed for another reason:\n" + bad.stderr[-2000:])

for f in failed:
    print("FAILED:", f, file=sys.stderr)
print(f"warnings as errors: {2 - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
