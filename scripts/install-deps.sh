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

# Wanted, not needed: the console's browser test runs in headless Chromium and is skipped,
# saying why, where it is not installed. A failure to install it fails nothing.
optional=(chromium)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
missing_optional=()
for package in "${optional[@]}"; do
  installed "$package" || missing_optional+=("$package")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# Without a needed package missing, a failed update fails nothing either.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q || [ ${#missing[@]} -eq 0 ]
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_optional[@]} -gt 0 ]; then
  echo "Installing, if it can be: ${missing_optional[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing_optional[@]}" ||
    echo "Not installed: ${missing_optional[*]} (the console's browser test will be skipped)"
fi
