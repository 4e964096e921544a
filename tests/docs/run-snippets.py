#!/usr/bin/python3
"""Runs the shell and Python blocks of the project's Markdown pages, as a reader would paste them.

    run-snippets.py --path DIR [--path DIR ...] [--pythonpath DIR] [--list] PAGE.md [...]

Every fenced block whose tag is ``sh`` or ``python`` runs; a block tagged ``sh no-run`` or
``python no-run`` (a placeholder, or a command that cannot run here) is skipped, and so are
blocks of other tags (``text``, ``console``, ``cpp``, ``cmake``...). The blocks of one page run
in their order in one scratch folder of their own: a shell block in a new ``bash -e -o pipefail``,
the Python blocks of the page in one interpreter, one namespace, so that a block may use the
files and names of an earlier block of the same page. The folders given with --path come first
on the PATH, then the folder of the Python that runs this script (and the blocks' Python);
--pythonpath is the PYTHONPATH. Each block is reported as it ends; the exit status
is 1 when any block failed, naming each one by its page and line.
"""

import argparse
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

# A fence: indentation, three or more backticks, and the info string (tag and words).
FENCE = re.compile(r"^(?P<indent>[ \t]*)(?P<ticks>`{3,})(?P<info>[^`]*)$")
RUNNABLE = {"sh", "python"}
BLOCK_SECONDS = 600

# The child that runs a page's Python blocks: requests come on stdin, one JSON object a line,
# and each answer goes back on the descriptor named by its argument, so that what the blocks
# print stays on the console.
PYTHON_CHILD = r"""
import json, os, sys, traceback
answers = os.fdopen(int(sys.argv[1]), "w")
namespace = {"__name__": "__main__"}
for line in sys.stdin:
    request = json.loads(line)
    try:
        exec(compile(request["code"], request["name"], "exec"), namespace)
        answer = {"ok": True}
    except BaseException:
        answer = {"ok": False, "error": traceback.format_exc()}
    sys.stdout.flush(); sys.stderr.flush()
    answers.write(json.dumps(answer) + "\n"); answers.flush()
"""


def blocks_of(path):
    """The fenced blocks of a page: (line of the opening fence, tag, words, code)."""
    found = []
    with open(path, encoding="utf-8") as page:
        lines = page.read().split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, ticks = opening.group("indent"), opening.group("ticks")
        words = opening.group("info").split()
        start = i + 1
        body = []
        i += 1
        while i < len(lines):
            closing = FENCE.match(lines[i])
            if closing and len(closing.group("ticks")) >= len(ticks) and not closing.group("info").strip():
                break
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i == len(lines):
            raise SystemExit(f"{path}:{start}: a code block that is never closed")
        i += 1
        tag = words[0] if words else ""
        found.append((start, tag, words[1:], "\n".join(body) + "\n"))
    return found


class PythonSession:
    """One interpreter for the Python blocks of a page, started at the first of them."""

    def __init__(self, folder, env):
        self.folder, self.env, self.child = folder, env, None

    def run(self, name, code):
        if self.child is None:
            read_end, write_end = os.pipe()
            self.child = subprocess.Popen([sys.executable, "-c", PYTHON_CHILD, str(write_end)],
                                          stdin=subprocess.PIPE, cwd=self.folder, env=self.env,
                                          pass_fds=(write_end,), text=True)
            os.close(write_end)
            self.answers = os.fdopen(read_end)
        try:
            self.child.stdin.write(json.dumps({"name": name, "code": code}) + "\n")
            self.child.stdin.flush()
        except BrokenPipeError:
            return False, "the Python session ended before this block"
        ready, _, _ = select.select([self.answers], [], [], BLOCK_SECONDS)
        if not ready:
            self.child.kill()
            self.child.wait()
            self.child = None
            return False, f"still running after {BLOCK_SECONDS} s"
        line = self.answers.readline()
        if not line:
            status = self.child.wait()
            self.child = None
            return False, f"the Python session ended with status {status} in this block"
        answer = json.loads(line)
        return answer["ok"], answer.get("error", "")

    def close(self):
        if self.child is not None:
            self.child.stdin.close()
            self.child.wait()
            self.answers.close()


def run_page(page, env, label):
    """Runs the page's blocks; returns the names of those that failed and the count run."""
    failed, ran = [], 0
    folder = tempfile.mkdtemp(prefix="nuv-doc-")
    python = PythonSession(folder, env)
    try:
        for line, tag, words, code in blocks_of(page):
            if tag not in RUNNABLE or "no-run" in words:
                continue
            name = f"{label}:{line}"
            print(f"--- {name} ({tag})", flush=True)
            began = time.monotonic()
            if tag == "sh":
                try:
                    result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", code], cwd=folder,
                                            env=env, timeout=BLOCK_SECONDS)
                    ok, why = result.returncode == 0, f"exit status {result.returncode}"
                except subprocess.TimeoutExpired:
                    ok, why = False, f"still running after {BLOCK_SECONDS} s"
            else:
                ok, why = python.run(name, code)
            ran += 1
            took = time.monotonic() - began
            if ok:
                print(f"--- {name} passed ({took:.1f} s)", flush=True)
            else:
                print(f"--- {name} FAILED ({took:.1f} s): {why}", flush=True)
                failed.append(name)
    finally:
        python.close()
        shutil.rmtree(folder, ignore_errors=True)
    return failed, ran


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--path", action="append", default=[], help="a folder put first on PATH")
    parser.add_argument("--pythonpath", default="", help="the PYTHONPATH of the blocks")
    parser.add_argument("--root", default=".", help="the folder the pages are named from")
    parser.add_argument("--list", action="store_true", help="only list the blocks that would run")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()

    if args.list:
        for page in args.pages:
            for line, tag, words, _ in blocks_of(page):
                state = "skip" if tag not in RUNNABLE or "no-run" in words else "run"
                print(f"{os.path.relpath(page, args.root)}:{line} {tag or '-'} {state}")
        return 0

    env = dict(os.environ)
    # The tools, then the Python that runs this (the one the module is built for), then the rest.
    first = [os.path.abspath(p) for p in args.path] + [os.path.dirname(sys.executable)]
    env["PATH"] = os.pathsep.join(first + [env.get("PATH", "")])
    if args.pythonpath:
        env["PYTHONPATH"] = os.path.abspath(args.pythonpath)
    failed, ran = [], 0
    # The plug-in cache of the blocks that scan is the run's own, never the reader's.
    with tempfile.TemporaryDirectory(prefix="nuv-docs-cache-") as cache:
        env["XDG_CACHE_HOME"] = cache
        for page in args.pages:
            page_failed, page_ran = run_page(page, env, os.path.relpath(page, args.root))
            failed += page_failed
            ran += page_ran
    print(f"{ran} blocks run from {len(args.pages)} pages, {len(failed)} failed")
    for name in failed:
        print(f"FAILED: {name}")
    if ran == 0:
        print("no block ran: the pages hold no sh or python block")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
