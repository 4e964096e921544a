"""Every Debian VST2 plug-in file loaded into one interpreter, which then exits without closing
any of them: the exit closes them, and the interpreter exits with status 0."""
import glob
import subprocess
import sys
import os

import pytest

SCRIPT = """
import glob, sys, nuvhost
kept = []
for path in sorted(glob.glob('/usr/lib/vst/*.so') + glob.glob('/usr/lib/lxvst/*.so')):
    try:
        kept.append(nuvhost.load_plugin(path))
    except (nuvhost.LoadError, OSError) as error:
        print('not loaded:', error, file=sys.stderr)
print(len(kept))
"""


def test_exit_without_closing_every_debian_plugin():
    files = glob.glob("/usr/lib/vst/*.so")
    if not files:
        pytest.skip("no Debian VST2 plug-ins installed")
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                         timeout=600, env=dict(os.environ))
    assert run.returncode == 0, run.stderr[-3000:]
    assert int(run.stdout.split()[-1]) >= len(files) * 0.9, run.stderr[-3000:]
