#!/usr/bin/env bash
# Prints, as a Markdown table, the results of vst2-info --check --json by Debian package: for
# each package, its plug-in files and how many of them passed, failed, crashed or hung in each
# step; then every result that was not a pass or n/a, with its note.
#
# usage: tools/check-debian-plugins.sh build/tools/vst2-info --json > check.json
#        tools/plugins-table.sh check.json
set -euo pipefail
json=${1:?usage: tools/plugins-table.sh CHECK.json}
packages=(dpf-plugins-vst lsp-plugins-vst iem-plugin-suite-vst zynaddsubfx-vst amsynth
  dragonfly-reverb-vst zam-plugins)
owners=$(for p in "${packages[@]}"; do dpkg-query -L "$p" | sed "s|^|$p\t|"; done)
python3 - "$json" <<PY
import json, os, sys
owner = {}
for line in """$owners""".splitlines():
    package, _, path = line.partition("\t")
    owner.setdefault(path, package)
doc = json.load(open(sys.argv[1]))
steps = list(doc["summary"]["steps"])
words = ["pass", "xfail", "fail", "crash", "hang", "n/a"]
rows = {}
for p in doc["plugins"]:
    package = owner.get(p["path"], "other")
    row = rows.setdefault(package, {"files": 0, "steps": {s: dict.fromkeys(words, 0) for s in steps}})
    row["files"] += 1
    for s in steps:
        row["steps"][s][p["steps"][s]["result"]] += 1

def cell(counts):
    parts = ["%d %s" % (counts[w], w) for w in words if counts[w]]
    return ", ".join(parts) if parts else "-"

print("| package | files | " + " | ".join(steps) + " |")
print("|---|---:|" + "---|" * len(steps))
for package in sorted(rows):
    row = rows[package]
    print("| %s | %d | %s |" % (package, row["files"], " | ".join(cell(row["steps"][s]) for s in steps)))
total = {s: dict.fromkeys(words, 0) for s in steps}
for row in rows.values():
    for s in steps:
        for w in words:
            total[s][w] += row["steps"][s][w]
print("| **all** | **%d** | %s |" % (sum(r["files"] for r in rows.values()),
                                   " | ".join(cell(total[s]) for s in steps)))
print()
problems = [(os.path.basename(p["path"]), s, p["steps"][s]) for p in doc["plugins"] for s in steps
            if p["steps"][s]["result"] in ("xfail", "fail", "crash", "hang")]
if problems:
    print("| plug-in | step | result | what was seen | expected because |")
    print("|---|---|---|---|---|")
    for name, s, r in problems:
        print("| %s | %s | %s | %s | %s |" % (name, s, r.get("seen", r["result"]), r["note"].replace("|", "/"),
                                              (r["expected"] or "**not expected**").replace("|", "/")))
PY
