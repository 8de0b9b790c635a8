#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

# The installs above may need the machine's proxy; the builds and the tests below do not,
# and a proxy of the environment would send the tests' loopback requests to it.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Every benchmark program once, briefly, so that none of them rots.
bash scripts/run-bench-smoke.sh build

# The sanitizer builds and their test runs.
bash scripts/run-sanitizers.sh

# An application outside the tree builds against the installed package.
bash scripts/check-package.sh
