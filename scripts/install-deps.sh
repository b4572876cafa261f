#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev
  libsodium-dev libcpp-httplib-dev libssl-dev libpng-dev postgresql libpq-dev
  libgtest-dev libgmock-dev googletest
  unicode-data unicode-cldr-core python3 python3-phonenumbers python3-vobject
  xvfb xauth fonts-noto-cjk libx11-dev libxtst-dev
  clang-format clang libclang-rt-14-dev ccache
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
