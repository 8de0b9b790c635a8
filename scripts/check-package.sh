#!/usr/bin/env bash
# Checks the installed package the way an application outside this tree uses it:
#   1. installs the built tree into a temporary prefix (cmake --install);
#   2. checks the libraries' SONAME and version links;
#   3. builds examples/ as a project of its own with find_package(LumoTableStore) and runs
#      one of its programs, which needs no service to tell that none is configured; when
#      the build holds the local table service, also the GoogleTest program retry_test,
#      with the package's component Local (its fixture, a reset before each test, staged
#      faults);
#   4. when the build holds tablestore-local, starts it on a free loopback port and runs the
#      installed tablestore tool and the outside-built examples against it (async_fanout's
#      asynchronous calls on two clients among them);
#   5. checks that each library's run path is $ORIGIN, and compiles and runs, with nothing in
#      LD_LIBRARY_PATH, a one-line program with `pkg-config --cflags --libs LumoTableStore`
#      (also linked --as-needed), and one that starts the local table service with
#      LumoTableStoreLocal's flags;
#   6. compiles each public header on its own.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package check: FAILED: $*" >&2
  exit 1
}
step() { echo "package check: $*"; }

prefix="$work/prefix"
step "installing $build into a temporary prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

libdir=$(dirname "$(find "$prefix" -name 'libLumoTableStore.so' | head -n 1)")
# The libraries' SONAMEs carry the project's major version.
major=$(sed -n 's/^project(LumoTableStore VERSION \([0-9][0-9]*\)\..*/\1/p' CMakeLists.txt)
[ -n "$major" ] || fail "no project version in CMakeLists.txt"
[ -d "$libdir" ] || fail "libLumoTableStore.so was not installed"
libraries=(LumoTableStore KoraPlatform)
local_service="$build/server/tablestore-local"
with_local=false
if [ -x "$local_service" ]; then
  with_local=true
  libraries+=(TableStoreLocal)
fi
for library in "${libraries[@]}"; do
  soname=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "lib$library.so.$major" ] || fail "lib$library.so has SONAME '$soname', not lib$library.so.$major"
  [ -e "$libdir/$soname" ] || fail "$soname is not installed"
  ls "$libdir"/lib$library.so.$major.*.* > /dev/null 2>&1 || fail "lib$library has no versioned file"
done
step "libraries: SONAMEs $(printf "lib%s.so.$major " "${libraries[@]}")"
# Each library finds the others beside it, whatever the prefix.
for library in "${libraries[@]}"; do
  runpath=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\].*/\1/p')
  [ -z "$runpath" ] && runpath=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*(RPATH).*\[\(.*\)\].*/\1/p')
  [ "$runpath" = '$ORIGIN' ] || fail "lib$library.so has run path '$runpath', not \$ORIGIN"
done
step "libraries: run path \$ORIGIN"
if $with_local; then
  # Only the embedding API is visible; Boost and the service's internals stay inside.
  others=$(nm -DC --defined-only "$libdir/libTableStoreLocal.so" | awk '{$1=$2=""; print}' \
    | grep -v '^ *\(typeinfo \(name \)\?for \|vtable for \)\?kora::local::' \
    | grep -v 'kora::local::internal' || true)
  [ -z "$others" ] || fail "libTableStoreLocal.so exports more than kora::local: $others"
  nm -DC --defined-only "$libdir/libTableStoreLocal.so" | grep -q 'kora::local::internal' \
    && fail "libTableStoreLocal.so exports its internals"
  nm -DC --defined-only "$libdir/libTableStoreLocal.so" | grep -q 'kora::local::LocalTableService::start' \
    || fail "libTableStoreLocal.so does not export LocalTableService"
  step "libTableStoreLocal.so exports the embedding API alone"
fi

# The examples as an outside project: only the installed package is in the search path.
step "building examples/ against the installed package"
cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" > "$work/examples.log" 2>&1 \
  || { cat "$work/examples.log"; fail "configuring examples/ against the package"; }
cmake --build "$work/examples" -j"$jobs" >> "$work/examples.log" 2>&1 \
  || { cat "$work/examples.log"; fail "building examples/ against the package"; }

# Without a service the program must load the installed libraries and say what is missing.
set +e
message=$(env -u KORA_TABLESTORE -u KORA_CONFIG "$work/examples/bulk_import" 2>&1)
code=$?
set -e
[ "$code" -eq 2 ] && [[ "$message" == *"No table service configured"* ]] \
  || fail "bulk_import without a service: exit $code, output: $message"
step "bulk_import runs from the package and reports the missing service"

if $with_local; then
  [ -x "$work/examples/retry_test" ] || { cat "$work/examples.log"; fail "retry_test was not built with the component Local"; }
  env -u KORA_TABLESTORE -u KORA_TABLESTORE_OWNER -u KORA_CONFIG "$work/examples/retry_test" \
    > "$work/retry_test.log" 2>&1 || { cat "$work/retry_test.log"; fail "retry_test"; }
  grep -q '^\[  PASSED  \] [1-9]' "$work/retry_test.log" || { cat "$work/retry_test.log"; fail "retry_test output"; }
  step "retry_test, built with find_package(LumoTableStore COMPONENTS Local): $(grep -c '^\[       OK' "$work/retry_test.log") tests passed"
  [ -x "$work/examples/call_listener" ] || { cat "$work/examples.log"; fail "call_listener was not built with the component Local"; }
  "$work/examples/call_listener" 20 > "$work/call_listener.log" 2>&1 || { cat "$work/call_listener.log"; fail "call_listener"; }
  grep -q "^Done: every call succeeded" "$work/call_listener.log" || { cat "$work/call_listener.log"; fail "call_listener output"; }
  step "call_listener: two Clients on two local services, built from the package"
fi

if $with_local; then
  "$local_service" --port 0 --memory 2> "$work/service.log" &
  service_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on .* port \([0-9][0-9]*\).*/\1/p' "$work/service.log")
    [ -n "$port" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/service.log"; fail "tablestore-local did not start"; }
  export KORA_TABLESTORE="http://127.0.0.1:$port" KORA_TABLESTORE_OWNER=package-check
  unset KORA_CONFIG

  tool="$prefix/bin/tablestore"
  [ -x "$tool" ] || fail "the tablestore tool was not installed"
  "$tool" ns create check > /dev/null || fail "tablestore ns create"
  "$tool" table create check rows > /dev/null || fail "tablestore table create"
  printf '{"partition":"p","rowKey":"a","n":1}\n{"partition":"p","rowKey":"b","n":2}\n' \
    | "$tool" rows put check rows > /dev/null || fail "tablestore rows put"
  scanned=$("$tool" rows scan check rows p --where 'n>=2')
  [[ "$scanned" == '{"partition":"p","rowKey":"b",'*'"n":2}' ]] || fail "tablestore rows scan gave: $scanned"
  step "installed tablestore tool: put and scan against tablestore-local"

  "$work/examples/bulk_import" 1000 250 > "$work/bulk.log" 2>&1 || { cat "$work/bulk.log"; fail "bulk_import"; }
  grep -q "Imported 1000 rows" "$work/bulk.log" || { cat "$work/bulk.log"; fail "bulk_import output"; }
  "$work/examples/paging" 30 > "$work/paging.log" 2>&1 || { cat "$work/paging.log"; fail "paging"; }
  grep -q "^70 readings" "$work/paging.log" || { cat "$work/paging.log"; fail "paging output"; }
  "$work/examples/typed_rows" > "$work/typed_rows.log" 2>&1 || { cat "$work/typed_rows.log"; fail "typed_rows"; }
  grep -q "^Orders of at least 2 items: 0001" "$work/typed_rows.log" || { cat "$work/typed_rows.log"; fail "typed_rows output"; }
  step "outside-built bulk_import, paging and typed_rows against tablestore-local"
  "$work/examples/async_fanout" > "$work/async_fanout.log" 2>&1 || { cat "$work/async_fanout.log"; fail "async_fanout"; }
  grep -q "^1000 reads, 64 in flight: every row as written" "$work/async_fanout.log" \
    && grep -q "^Walked the partition on a second client: 100 rows in order" "$work/async_fanout.log" \
    || { cat "$work/async_fanout.log"; fail "async_fanout output"; }
  step "outside-built async_fanout: asynchronous calls on two Clients against tablestore-local"

  kill "$service_pid" && wait "$service_pid" 2>/dev/null || true
  service_pid=""
fi

# pkg-config: the flags alone build a program that runs from the prefix, with nothing in
# LD_LIBRARY_PATH; also when the linker drops the libraries the program does not call
# itself (--as-needed, the default of some distributions).
pcdir=$(dirname "$(find "$prefix" -name 'LumoTableStore.pc' | head -n 1)")
[ -f "$pcdir/LumoTableStore.pc" ] || fail "LumoTableStore.pc was not installed"
cat > "$work/one_line.cpp" <<'CPP'
#include <kora/LumoTableStore.h>
int main() { return kora::ITableColumn::ValueAsString(42) == L"42" ? 0 : 1; }
CPP
for linking in "" "-Wl,--as-needed"; do
  # shellcheck disable=SC2046
  g++ -std=c++17 "$work/one_line.cpp" -o "$work/one_line" $linking \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs LumoTableStore) \
    || fail "building with pkg-config --cflags --libs LumoTableStore $linking"
  env -u LD_LIBRARY_PATH "$work/one_line" || fail "the pkg-config program ($linking) did not run"
done
step "pkg-config: $(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion LumoTableStore), a program builds and runs without LD_LIBRARY_PATH"
if $with_local; then
  [ -f "$pcdir/LumoTableStoreLocal.pc" ] || fail "LumoTableStoreLocal.pc was not installed"
  cat > "$work/local_service.cpp" <<'CPP'
#include <kora/local/LocalTableService.h>
int main() {
  kora::local::LocalTableService service{kora::local::ServiceOptions{}};
  if (!service.start() || service.port() == 0) return 1;
  service.stop();
  return service.port() == 0 ? 0 : 1;
}
CPP
  # shellcheck disable=SC2046
  g++ -std=c++17 "$work/local_service.cpp" -o "$work/local_service" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs LumoTableStoreLocal) \
    || fail "building with pkg-config --cflags --libs LumoTableStoreLocal"
  env -u LD_LIBRARY_PATH "$work/local_service" || fail "the LumoTableStoreLocal program did not run"
  step "pkg-config: LumoTableStoreLocal, a program starts and stops the local service"
fi

# Every public header compiles on its own, and every one is installed.
count=0
headers=(include/kora/*.h host/include/kora/*.h)
if $with_local; then headers+=(server/include/kora/local/*.h); fi
for header in "${headers[@]}"; do
  name=${header#*include/kora/}
  [ -f "$prefix/include/kora/$name" ] || fail "kora/$name is not installed"
  echo "#include <kora/$name>" | g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
    -I"$prefix/include" -x c++ - || fail "kora/$name does not compile on its own"
  count=$((count + 1))
done
[ -f "$prefix/include/kora/Version.h" ] || fail "kora/Version.h is not installed"
cat > "$work/version.cpp" <<'CPP'
#include <kora/Version.h>
#include <cstdio>
int main() {
  std::printf("%d.%d.%d %s\n", LUMOTABLESTORE_VERSION_MAJOR, LUMOTABLESTORE_VERSION_MINOR,
              LUMOTABLESTORE_VERSION_PATCH, LUMOTABLESTORE_VERSION_STRING);
}
CPP
g++ -std=c++17 -Wall -Wextra -Werror -I"$prefix/include" "$work/version.cpp" -o "$work/version" ||
  fail "kora/Version.h does not compile"
version=$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion LumoTableStore)
[ "$("$work/version")" = "$version $version" ] || fail "kora/Version.h does not say $version"
count=$((count + 1))
step "$count public headers compile on their own; kora/Version.h says $version"
step "passed"
