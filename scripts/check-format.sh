#!/usr/bin/env bash
# Fails when a C++ source of the tree is off .clang-format, naming the files (clang-format fixes
# them: clang-format -i FILE...).
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests devbackend fuzz -name '*.cpp' -o -name '*.h')
fi
# One run over every file; its diagnostics name the files that are off.
mapfile -t off < <(clang-format --dry-run -Werror "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if ((${#off[@]})); then
    printf 'Off .clang-format (%d of %d files):\n' "${#off[@]}" "${#files[@]}"
    printf '  %s\n' "${off[@]}"
    exit 1
fi
echo "All ${#files[@]} C++ files follow .clang-format"
