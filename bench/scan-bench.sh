#!/usr/bin/env bash
# The plug-in scanner over Debian's plug-in folders: a cold scan (an empty cache) and a warm one
# (nothing changed), through vst2-info and through nuvhost.scan(), each RUNS times, with the
# default number of jobs. A cache and a home folder of the run's own: the user's cache is never
# touched. With --evict, the plug-in files' pages are dropped from the page cache before each
# cold scan (posix_fadvise DONTNEED, which other readers of the files only pay a read for).
#
#   bench/scan-bench.sh BUILD_FOLDER [RUNS] [--evict]
set -eu
build=$1
runs=${2:-5}
evict=${3:-}
tool=$build/tools/vst2-info
folders=(/usr/lib/vst /usr/lib/lxvst)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CACHE_HOME=$work/cache
unset VST_PATH LXVST_PATH

drop_pages() {
  [ "$evict" = --evict ] || return 0
  /usr/bin/python3 - "${folders[@]}" <<'PY'
import os, sys
for folder in sys.argv[1:]:
    for root, dirs, files in os.walk(folder, followlinks=True):
        for name in files:
            try:
                fd = os.open(os.path.join(root, name), os.O_RDONLY)
            except OSError:
                continue
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)
PY
}

summary() { # the tool's JSON: files, examined, from the cache, seconds
  /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["files"], d["examined"], d["from_cache"], "%.3f" % d["seconds"])'
}

echo "jobs (default): $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
# One scan through the tool: its own figures, and the whole process's wall time.
tool_scan() {
  local start end figures
  start=$(date +%s%N)
  figures=$("$tool" --scan --json "$@" "${folders[@]}" | summary)
  end=$(date +%s%N)
  echo "$figures $(( (end - start) / 1000000 ))ms"
}

echo "tool run kind files examined from_cache scan_seconds process_wall"
for run in $(seq 1 "$runs"); do
  rm -rf "$XDG_CACHE_HOME"
  drop_pages
  echo "vst2-info $run cold $(tool_scan)"
  echo "vst2-info $run warm $(tool_scan)"
done
rm -rf "$XDG_CACHE_HOME"
drop_pages
echo "vst2-info serial cold $(tool_scan --jobs 1)"
for run in $(seq 1 "$runs"); do
  rm -rf "$XDG_CACHE_HOME"
  drop_pages
  PYTHONPATH=$build/python /usr/bin/python3 - "${folders[@]}" <<'PY'
import sys, time, nuvhost
for kind in ("cold", "warm"):
    start = time.perf_counter()
    found = nuvhost.scan(sys.argv[1:])
    took = time.perf_counter() - start
    print(f"python - {kind} {len(found)} {found.examined} {found.from_cache} {found.seconds:.3f} "
          f"{took * 1000:.0f}ms")
PY
done
