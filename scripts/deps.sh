#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need (as root; a no-op
# when everything is present).
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config git ca-certificates ccache lld stress-ng clang-format
  qt6-base-dev qt6-base-private-dev qt6-declarative-dev qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qttest qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qt6-svg-dev qml6-module-qtquick-dialogs qt6-httpserver-dev
  qt6-multimedia-dev libgstreamer1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-pulseaudio
  pulseaudio pulseaudio-utils
  qcoro-qt6-dev qtkeychain-qt6-dev libsecret-1-0 gnome-keyring
  libx11-dev libxtst-dev libxi-dev libxfixes-dev libxres-dev libxdamage-dev libxcb-xtest0-dev libatspi2.0-dev at-spi2-core
  dbus xvfb xauth x11-utils xdotool openbox fonts-dejavu-core desktop-file-utils appstream dpkg-dev lintian
  mousepad firefox-esr xterm chromium copyq diodon zeitgeist-core sqlite3 xfce4-clipman xfconf tint2 pterm alacritty
  sway xwayland libxkbcommon-tools libwayland-dev libwayland-bin libxkbcommon-dev wl-clipboard
  foot gnome-text-editor
  clang libclang-rt-14-dev llvm
)
# One query for all of them: a query per package took most of a minute on a busy machine.
declare -A installed=()
while read -r name status; do
  [[ $status == "install ok installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
