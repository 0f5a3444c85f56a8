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
label=consumer labels=consumers verbose=${CONSUMERS_VERBOSE:-}
# shellcheck source=tests/support/checks.sh
. "$here/../support/checks.sh"
prefix=$work/prefix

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

# The installed simulator, on its own address.
start_sim "$prefix/bin/tracker-sim" "$address" "consumer: tracker-sim did not start:"

check "find_package run (first measurement)" "$work/fp/first-measurement" "$address"
check "pkg-config run" "$work/pkg-config-consumer" "$address"
check "installed tracker-cli ping" "$prefix/bin/tracker-cli" --address "$address" ping --count 3
# The README's example program is installed too, and finds the library.
check "installed tracker-example run" "$prefix/bin/tracker-example" "$address"
summary
