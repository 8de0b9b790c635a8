#!/usr/bin/env bash
# The sanitizer runs of the test suite, each in its own build folder beside the normal one:
#   build-asan  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer: every
#               test, the fuzz corpus replay included;
#   build-tsan  ThreadSanitizer: the tests labelled "concurrency", with fewer operations
#               per thread in the load test.
# Built with clang. The sanitizers skip only what tests/reliability/suppressions/ names,
# all of it in the dependencies' code; see docs/reliability.md.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# A proxy of the environment would send the tests' loopback requests to it.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
suppressions="$PWD/tests/reliability/suppressions"
common=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_CXX_COMPILER=clang++
  -DLTS_BUILD_BENCH=OFF
  -DLTS_BUILD_EXAMPLES=OFF
  "-DCMAKE_CXX_FLAGS=-fsanitize-ignorelist=$suppressions/ignorelist.txt"
)

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
# fast_unwind_on_malloc=0: the dependencies have no frame pointers, and a leak's stack must
# reach through them to be told apart from ours.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:fast_unwind_on_malloc=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
cmake -S . -B build-asan "${common[@]}" -DLTS_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
cmake -S . -B build-tsan "${common[@]}" -DLTS_SANITIZE=thread
cmake --build build-tsan -j"$jobs"
LTS_LOAD_OPERATIONS=1000 ctest --test-dir build-tsan -L concurrency --output-on-failure -j"$jobs"
