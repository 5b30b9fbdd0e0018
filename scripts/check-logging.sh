#!/usr/bin/env bash
# Fails when a line under src/ is logged past the categories: a hand-typed "[Tag] " at the start
# of a string (the tag comes from the file's LogTag) or a qDebug/qInfo/qWarning/qCritical with no
# category (the console's handler writes only the categories' lines as they are).
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h')
else
    mapfile -t files < <(find src -name '*.cpp' -o -name '*.h')
fi
status=0
if grep -nE '"\[[A-Za-z][A-Za-z0-9]*\] ' "${files[@]}"; then
    echo 'A hand-typed "[Tag] " prefix: declare a LogTag for the file and log through it' >&2
    status=1
fi
if grep -nE '(^|[^A-Za-z0-9_])q(Debug|Info|Warning|Critical)[[:space:]]*\(' "${files[@]}"; then
    echo 'A line with no category: use qCDebug/qCInfo/qCWarning/qCCritical or a LogTag' >&2
    status=1
fi
((status == 0)) && echo "${#files[@]} files of src/ log through the categories"
exit $status
