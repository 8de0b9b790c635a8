#!/usr/bin/env bash
# Installs the Debian packages that building and testing LumoTableStore needs, when any is
# missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libcpprest-dev libssl-dev
  libsqlite3-dev libboost1.74-dev libcpp-httplib-dev rapidjson-dev libcli11-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
