"""Every Debian VST2 plug-in file loaded into one interpreter, which then exits without closing
any of them: the exit closes them, and the interpreter exits with status 0."""
import os
import subprocess
import sys

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SCRIPT = """
import sys, nuvhost
kept = []
for path in sys.argv[1:]:
    try:
        kept.append(nuvhost.load_plugin(path))
    except (nuvhost.LoadError, OSError) as error:
        print('not loaded:', error, file=sys.stderr)
print(len(kept))
"""


def debian_plugins():
    listed = subprocess.run([os.path.join(SOURCE, "tools", "check-debian-plugins.sh"), "--list"],
                            capture_output=True, text=True, check=True)
    return listed.stdout.split()


def test_exit_without_closing_every_debian_plugin():
    files = debian_plugins()
    if not files:
        pytest.skip("no Debian VST2 plug-ins installed")
    run = subprocess.run([sys.executable, "-c", SCRIPT, *files], capture_output=True, text=True,
                         timeout=600)
    assert run.returncode == 0, run.stderr[-3000:]
    assert int(run.stdout.split()[-1]) == len(files), run.stderr[-3000:]
