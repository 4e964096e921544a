#!/usr/bin/env bash
# Fails when a C++ or Objective-C++ source of the project differs from .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.mm' 2>/dev/null ||
  find code app tests tools bench examples -name '*.cpp' -o -name '*.h' -o -name '*.mm')
clang-format --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files match .clang-format"
