#!/usr/bin/env bash
# The Debian package as a user's apt would take it: lintian finds no error and no warning; its
# Depends name the libraries its programs link (dpkg-shlibdeps) and the one QtKeychain loads
# (libsecret); it ships the development
# backend with its user service unit, the manual pages, the copyright and the changelog, and
# the maintainer scripts that enable the user service for every user and stop it on removal;
# installed into a scratch root the service is enabled, and removed and purged it leaves nothing.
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
  ./usr/share/doc/corvelle/changelog.gz ./usr/lib/systemd/user/corvelle-devbackend.service; do
  grep -qxF -- "$path" <<<"$contents" || fail "the package lacks $path"
done

control=$(mktemp -d)
trap 'rm -rf "$control" "${root:-}"' EXIT
dpkg-deb --control "$deb" "$control"
[[ ! -e "$control/preinst" ]] || fail "the package carries a preinst script"
for script in postinst prerm postrm; do
  [[ -x "$control/$script" ]] || fail "the package lacks its $script script"
done
depends=$(dpkg-deb --field "$deb" Depends)
for need in libsecret-1-0 libqt6keychain1 libqt6core6 libqcoro6network0 libx11-6; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done

# Install, remove and purge in a scratch root: the maintainer scripts run outside it, on it
# (DPKG_ROOT), as debhelper's do; the dependencies are those of the real system.
root=$(mktemp -d)
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The folders a Debian system with systemd has, where the scripts keep the service's state.
system_dirs=(etc etc/systemd etc/systemd/user var/lib/systemd)
for d in "${system_dirs[@]}"; do mkdir -p "$root/$d"; done
scratch=(dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless)
"${scratch[@]}" --install "$deb" >/dev/null
[[ -x "$root/usr/bin/corvelle" && -x "$root/usr/bin/corvelle-devbackend" ]] || fail "not installed"
# What `systemctl --user is-enabled` reads: the link in the global user configuration.
[[ -L "$root/etc/systemd/user/default.target.wants/corvelle-devbackend.service" ]] \
  || fail "installed, the user service is not enabled for every user"
"${scratch[@]}" --remove corvelle >/dev/null
[[ -x "$root/usr/bin/corvelle" ]] && fail "removed, the program stays"
"${scratch[@]}" --purge corvelle >/dev/null
kept=()
for d in "${system_dirs[@]}"; do kept+=(-not -path "./$d"); done
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg' \
  -not -path './var/lib/dpkg/*' "${kept[@]}" -print)
[[ -z "$left" ]] || fail "purged, the package left: $left"
echo "checkdeb: $(basename "$deb") clean"
