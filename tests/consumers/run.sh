#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, builds two consumers of the
# installed package out of the tree (one with find_package, one with
# pkg-config) and runs them, and the installed tracker-cli, against the
# installed tracker-sim on a loopback address of its own.
#   tests/consumers/run.sh BUILD_DIR
# Prints one "consumer: <name>: passed|FAILED" line per check and
# "consumers: N passed, M failed" last; the exit status is 0 when all passed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
address=127.0.11.20
work=$(mktemp -d)
prefix=$work/prefix
sim_pid=""
passed=0
failed=0

cleanup() {
    if [ -n "$sim_pid" ]; then
        kill -TERM "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

check() {
    local name=$1
    shift
    local log=$work/$(tr ' /' '__' <<<"$name").log
    if "$@" >"$log" 2>&1; then
        echo "consumer: $name: passed"
        [ -n "${CONSUMERS_VERBOSE:-}" ] && sed 's/^/    /' "$log"
        passed=$((passed + 1))
    else
        echo "consumer: $name: FAILED"
        sed 's/^/    /' "$log" | tail -n 30
        failed=$((failed + 1))
    fi
}

summary() {
    echo "consumers: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# A nearly empty environment, as on a user's machine: nothing of the build tree
# on any search path.
unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH

check "install" cmake --install "$build" --prefix "$prefix"
[ "$failed" -eq 0 ] || { summary; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libquorin.so' | head -n 1)")

check "find_package build" bash -c "
    cmake -S '$here/find_package' -B '$work/fp' -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH='$prefix' &&
    cmake --build '$work/fp'"
# The README's line as it stands: the run path that finds the library in a
# prefix outside the linker's path comes from quorin.pc.
check "pkg-config build" bash -c "
    export PKG_CONFIG_PATH='$libdir/pkgconfig'
    g++ -std=c++20 -O1 -Wall -Wextra -Werror -o '$work/pkg-config-consumer' \
        '$here/pkg_config/consumer.cpp' \$(pkg-config --cflags --libs quorin)"

# The installed simulator, on its own address; ready once it prints where it
# listens.
"$prefix/bin/tracker-sim" --address "$address" --quiet >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 500); do
    grep -q "tracker-sim: " "$work/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.01
done
if ! grep -q "tracker-sim: " "$work/sim.out" 2>/dev/null; then
    echo "consumer: tracker-sim did not start:"
    cat "$work/sim.err"
    failed=$((failed + 1))
    summary
    exit 1
fi

check "find_package run (first measurement)" "$work/fp/first-measurement" "$address"
check "pkg-config run" "$work/pkg-config-consumer" "$address"
check "installed tracker-cli ping" "$prefix/bin/tracker-cli" --address "$address" ping --count 3
# The README's example program is installed too, and finds the library.
check "installed tracker-example run" "$prefix/bin/tracker-example" "$address"
summary
