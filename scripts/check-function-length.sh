#!/usr/bin/env bash
# Fails when a function of src/ or devbackend/ runs over 80 lines (its first line to its closing
# brace), naming each. A scan of braces, not a compiler: comments, strings, character literals
# and preprocessor lines are skipped; a brace block at namespace or class level is a function
# when what leads up to it ends in a parameter list (with its qualifiers, trailing return type or
# constructor initializers). Initializers (`= { ... }`), enums and class bodies are not functions,
# so a data table written as one is not counted; a function that is itself a table says so with
# the comment `// function-length: table` on the line above its first line.
# Usage: check-function-length.sh [FILE...] (default: the .cpp and .h files of src/ and devbackend/).
set -euo pipefail
cd "$(dirname "$0")/.."
limit=80

if (($#)); then
    files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'devbackend/*.cpp' 'devbackend/*.h')
else
    mapfile -t files < <(find src devbackend -name '*.cpp' -o -name '*.h' | sort)
fi

awk -v limit="$limit" -v q="'" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    function reset() { stmt = ""; stmtLine = 0; parens = 0 }
    # What leads up to a brace ends a function head: a parameter list and its qualifiers, a
    # trailing return type, or a constructor initializer list.
    function isFunctionHead(s,    t) {
        t = trim(s)
        if (t ~ /^(template[ \t]*<.*>[ \t]*)?(class|struct|union|enum|namespace)([ \t]|$)/)
            return 0
        if (t ~ /^extern[ \t]*""/)
            return 0
        if (t ~ /=[ \t]*$/)
            return 0
        while (t ~ /[ \t](const|override|final|noexcept|mutable|volatile)$/ || t ~ /&$/)
            sub(/[ \t]*(const|override|final|noexcept|mutable|volatile|&&|&)$/, "", t)
        if (t ~ /\)$/)
            return 1
        if (t ~ /\)[ \t]*(const[ \t]*)?(noexcept[ \t]*)?->/)
            return 1
        # Foo::Foo() : m_a(1), m_b{} {
        if (t ~ /\)[ \t]*:[^:]/ && t ~ /[)}]$/)
            return 1
        return 0
    }
    function nameOf(s,    t, i, c, depth, name) {
        t = trim(s)
        depth = 0
        for (i = 1; i <= length(t); i++) {
            c = substr(t, i, 1)
            if (c == "<") depth++
            else if (c == ">" && depth > 0) depth--
            else if (c == "(" && depth == 0) break
        }
        name = substr(t, 1, i - 1)
        sub(/[ \t]+$/, "", name)
        if (name ~ /\]$/)
            return "(lambda)"
        sub(/.*[ \t*&]/, "", name)
        return name
    }

    FNR == 1 {
        if (NR > 1 && depth > 0)
            printf "%s: unbalanced braces at its end (the scan is lost)\n", prevFile > "/dev/stderr"
        prevFile = FILENAME
        depth = 0; kind[0] = "N"; inComment = 0; rawEnd = ""; continued = 0; reset()
        marker = 0
    }
    {
        line = $0
        if (continued) { continued = (line ~ /\\$/); next }
        if (!inComment && rawEnd == "" && line ~ /^[ \t]*#/) { continued = (line ~ /\\$/); next }
        if (line ~ /\/\/.*function-length:[ \t]*table/)
            marker = FNR
        n = length(line)
        code = ""
        i = 1
        while (i <= n) {
            c = substr(line, i, 1)
            if (inComment) {
                if (c == "*" && substr(line, i + 1, 1) == "/") { inComment = 0; i += 2; code = code " " }
                else i++
                continue
            }
            if (rawEnd != "") {
                if (substr(line, i, length(rawEnd)) == rawEnd) { i += length(rawEnd); rawEnd = ""; code = code "\"\"" }
                else i++
                continue
            }
            if (c == "/" && substr(line, i + 1, 1) == "/") break
            if (c == "/" && substr(line, i + 1, 1) == "*") { inComment = 1; i += 2; continue }
            if (c == "\"") {
                if (substr(code, length(code), 1) == "R" && substr(code, length(code) - 1, 1) !~ /[A-Za-z0-9_]/ \
                    || substr(code, length(code) - 1, 2) ~ /^(8|u|U|L)R$/) {
                    open = index(substr(line, i + 1), "(")
                    rawEnd = ")" substr(line, i + 1, open - 1) "\""
                    i += open + 1
                    continue
                }
                i++
                while (i <= n && substr(line, i, 1) != "\"") {
                    if (substr(line, i, 1) == "\\") i++
                    i++
                }
                i++
                code = code "\"\""
                continue
            }
            if (c == q) {
                # A digit separator (2'\''000) sits inside a number.
                if (match(code, /[0-9][0-9A-Za-z_]*$/) && RSTART + RLENGTH - 1 == length(code) \
                    && substr(code, RSTART - 1, 1) !~ /[A-Za-z_]/) { i++; continue }
                i++
                while (i <= n && substr(line, i, 1) != q) {
                    if (substr(line, i, 1) == "\\") i++
                    i++
                }
                i++
                code = code "0"
                continue
            }
            code = code c
            i++
        }

        n = length(code)
        lineStart = 1
        for (i = 1; i <= n; i++) {
            c = substr(code, i, 1)
            outer = kind[depth] == "N" || kind[depth] == "C"
            if (c == "{") {
                if (!outer) {
                    k = kind[depth] == "D" ? "D" : "B"
                } else if (parens > 0) {
                    k = "D" # a lambda or a braced value among the initializers
                } else if (isFunctionHead(stmt)) {
                    k = "F"
                    start[depth + 1] = stmtLine ? stmtLine : FNR
                    name[depth + 1] = nameOf(stmt)
                    exempt[depth + 1] = marker && marker == start[depth + 1] - 1
                } else if (trim(stmt) ~ /=$/ || trim(stmt) ~ /(^|[ \t])enum([ \t]|$)/) {
                    k = "D"
                } else if (trim(stmt) ~ /(^|[ \t)])(inline[ \t]+)?namespace([ \t]+[A-Za-z0-9_:]+)?$/ \
                    || trim(stmt) ~ /(^|[ \t)])extern[ \t]*""$/) {
                    k = "N"
                } else if (trim(stmt) ~ /(^|[ \t)>])(class|struct|union)([ \t]|$)/) {
                    k = "C"
                } else {
                    k = "D"
                }
                kind[++depth] = k
                if (k != "D") reset()
                continue
            }
            if (c == "}") {
                if (depth == 0) continue
                k = kind[depth]
                if (k == "F") {
                    lines = FNR - start[depth] + 1
                    if (lines > limit && !exempt[depth]) {
                        printf "%s:%d: %s is %d lines\n", FILENAME, start[depth], name[depth], lines
                        over++
                    }
                    functions++
                }
                depth--
                if (k == "D" && (kind[depth] == "N" || kind[depth] == "C"))
                    stmt = stmt "{}"
                else if (k != "B")
                    reset()
                continue
            }
            if (!outer)
                continue
            if (c == ";") { reset(); continue }
            if (c ~ /[ \t]/ && (stmt == "" || lineStart))
                continue
            # A line that does not go on with the head before it starts a new one: what came
            # before was a macro without a semicolon (Q_PROPERTY(...), Q_IMPORT_QML_PLUGIN(...)).
            if (lineStart && trim(stmt) ~ /\)$/ && c !~ /[{:,-]/ \
                && substr(code, i) !~ /^(const|override|final|noexcept|requires|volatile|&)/)
                reset()
            lineStart = 0
            if (stmt == "")
                stmtLine = FNR
            stmt = stmt c
            if (c == "(") parens++
            else if (c == ")") parens--
            if (c == ":" && kind[depth] == "C" \
                && stmt ~ /(^|[ \t)])((public|private|protected)([ \t]+(slots|Q_SLOTS))?|signals|Q_SIGNALS|Q_SLOTS)[ \t]*:$/)
                reset()
        }
        if (stmt != "" && (kind[depth] == "N" || kind[depth] == "C"))
            stmt = stmt " "
    }
    END {
        if (depth > 0)
            printf "%s: unbalanced braces at its end (the scan is lost)\n", prevFile > "/dev/stderr"
        if (over) {
            printf "%d of %d functions run over %d lines\n", over, functions, limit
            exit 1
        }
        printf "No function over %d lines (%d functions in %d files)\n", limit, functions, ARGC - 1
    }
' "${files[@]}"
