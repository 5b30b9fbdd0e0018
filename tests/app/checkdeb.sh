#!/usr/bin/env bash
# The Debian package as a user's apt would take it: lintian finds no error and no warning; its
# Depends name the libraries its programs link (dpkg-shlibdeps) and the one QtKeychain loads
# (libsecret); it ships the development
# backend with its user service units, the manual pages, the copyright and the changelog, and
# no maintainer script; installed into a scratch root, removed and purged, it leaves nothing.
# Usage: checkdeb.sh BUILD_DIR
set -euo pipefail
build=$1
shopt -s nullglob
debs=("$build"/package/corvelle_*.deb)
if ((${#debs[@]} != 1)); then
  (cd "$build" && cpack -G DEB -B package >/dev/null)
  debs=("$build"/package/corvelle_*.deb)
fi
deb=${debs[0]}
fail() { echo "FAIL: $*" >&2; exit 1; }

lintian --fail-on error,warning --tag-display-limit 0 "$deb" \
  || fail "lintian reports errors or warnings (above)"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}')
for path in ./usr/bin/corvelle ./usr/bin/corvelle-devbackend ./usr/share/man/man1/corvelle.1.gz \
  ./usr/share/man/man1/corvelle-devbackend.1.gz ./usr/share/doc/corvelle/copyright \
  ./usr/share/doc/corvelle/changelog.gz ./usr/lib/systemd/user/corvelle-devbackend.socket \
  ./usr/lib/systemd/user/corvelle-devbackend.service \
  "./usr/lib/systemd/user/sockets.target.wants/corvelle-devbackend.socket -> ../corvelle-devbackend.socket"; do
  grep -qxF -- "$path" <<<"$contents" || fail "the package lacks $path"
done

control=$(mktemp -d)
trap 'rm -rf "$control" "${root:-}"' EXIT
dpkg-deb --control "$deb" "$control"
for script in preinst postinst prerm postrm; do
  [[ ! -e "$control/$script" ]] || fail "the package carries a $script script"
done
depends=$(dpkg-deb --field "$deb" Depends)
for need in libsecret-1-0 libqt6keychain1 libqt6core6 libqcoro6network0 libx11-6; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done

# Install, remove and purge in a scratch root (no maintainer scripts run; the dependencies
# are those of the real system, not of this root).
root=$(mktemp -d)
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
scratch=(dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless)
"${scratch[@]}" --install "$deb" >/dev/null
[[ -x "$root/usr/bin/corvelle" && -x "$root/usr/bin/corvelle-devbackend" ]] || fail "not installed"
"${scratch[@]}" --remove corvelle >/dev/null
state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}' corvelle 2>/dev/null || true)
[[ "$state" != rc* ]] || fail "removed, the package stays as \"rc\" (configuration files left)"
"${scratch[@]}" --purge corvelle >/dev/null
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg' \
  -not -path './var/lib/dpkg/*' -print)
[[ -z "$left" ]] || fail "purged, the package left: $left"
echo "checkdeb: $(basename "$deb") clean"
