#!/usr/bin/env bash
# Fails when a file under src/ includes a folder its own folder may not reach. The allowed arrows
# are the ```layers block of ARCHITECTURE.md, one line a rule:
#   <folders>: <folders it may include>
# A folder always reaches itself (with its subfolders that have no rule); `*` is any folder.
# The rule of the longest matching folder applies (platform/linux before platform). Includes that
# name no file of src/ (Qt, the system, generated files) are not arrows.
set -euo pipefail
cd "$(dirname "$0")/.."

rules=$(awk '/^```layers/ { inside = 1; next } inside && /^```/ { exit } inside' ARCHITECTURE.md)
if [[ -z $rules ]]; then
    echo 'ARCHITECTURE.md has no ```layers block' >&2
    exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h')
else
    mapfile -t files < <(find src -name '*.cpp' -o -name '*.h')
fi

# One pass over every file: its quoted includes that name a file of src/ (from src/ or from the
# file's own folder) are the arrows.
awk -v rules="$rules" -v list="$(printf '%s\n' "${files[@]}")" '
    # The folder of `path` that has a rule: its longest leading folder named in the rules.
    function owner(path,    best, name) {
        best = ""
        for (name in allowed)
            if (index(path, name "/") == 1 && length(name) > length(best))
                best = name
        return best
    }
    BEGIN {
        n = split(rules, line, "\n")
        for (i = 1; i <= n; i++) {
            if (line[i] !~ /:/)
                continue
            split(line[i], side, ":")
            count = split(side[1], from, " ")
            for (j = 1; j <= count; j++)
                allowed[from[j]] = allowed[from[j]] " " side[2] " "
        }
        n = split(list, name, "\n")
        for (i = 1; i <= n; i++)
            if (name[i] != "")
                known[substr(name[i], 5)] = 1
    }
    FNR == 1 {
        file = substr(FILENAME, 5)
        dir = file
        sub(/[^\/]*$/, "", dir)
        source = owner(file)
        if (source == "") {
            printf "%s: its folder has no rule in ARCHITECTURE.md\n", FILENAME
            bad++
        }
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
        target = $0
        sub(/^[^"]*"/, "", target)
        sub(/".*$/, "", target)
        if (!(target in known)) {
            if (!((dir target) in known))
                next
            target = dir target
        }
        total++
        to = owner(target)
        if (source == "" || to == "" || to == source || allowed[source] ~ / \* /)
            next
        if (index(allowed[source], " " to " ") == 0) {
            printf "%s:%d: %s -> %s (%s)\n", FILENAME, FNR, source, to, target
            bad++
        }
    }
    END {
        if (total == 0)
            print "no includes of src/ were read"
        printf "%d includes of src/ read, %d against ARCHITECTURE.md\n", total, bad
        exit(bad > 0 || total == 0)
    }' "${files[@]}"
