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
  vdirsyncer khard radicale chromium
  clang-format clang libclang-rt-14-dev ccache
)
# One query over the whole list: a package dpkg does not know, or one not
# fully installed, is missing. With nothing missing the script ends here.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PKGS[@]}" 2>/dev/null |
  awk '$1 == "ii" { print $2 }' || true)
missing=()
for p in "${PKGS[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${#missing[@]} missing package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
