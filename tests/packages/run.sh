#!/usr/bin/env bash
# Makes the Debian packages of a built tree (CPack), checks them with lintian
# (no error allowed; the warnings are listed), unpacks them into a temporary
# root and uses what they hold: a pkg-config consumer and a find_package
# consumer built against the unpacked development files and run against the
# unpacked simulator, the unpacked tracker-cli, the Python package with
# Debian's interpreter, the manual pages and the packages' dependencies.
#   tests/packages/run.sh BUILD_DIR
# Prints one "package: <check>: passed|FAILED" line per check and
# "packages: N passed, M failed" last; the exit status is 0 when all passed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
consumers=$(cd "$here/../consumers" && pwd)
build=$(cd "$1" && pwd)
address=127.0.41.20
label=package labels=packages verbose=${PACKAGES_VERBOSE:-}
# shellcheck source=tests/support/checks.sh
. "$here/../support/checks.sh"
root=$work/root

unset LD_LIBRARY_PATH CMAKE_PREFIX_PATH PKG_CONFIG_PATH PYTHONPATH

rm -f "$build"/packages/*.deb
check "cpack" cpack --config "$build/CPackConfig.cmake"
debs=("$build"/packages/*.deb)
[ -f "${debs[0]}" ] || { summary; exit 1; }
deb() { ls "$build"/packages/"$1"_*.deb; }

# lintian: every tag it gives is printed; an error fails the check.
lintian_ok() {
    local out
    out=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'root privileges')
    printf '%s\n' "$out" | sed -n 's/^\([EW]\): /\1: /p'
    ! grep -q '^E: ' <<<"$out"
}
if lintian_ok >"$work/lintian.log" 2>&1; then
    echo "package: lintian (no error): passed"
    passed=$((passed + 1))
else
    echo "package: lintian (no error): FAILED"
    failed=$((failed + 1))
fi
sed 's/^/    lintian /' "$work/lintian.log"

mkdir -p "$root"
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done

# Dependencies: from the shared libraries each package's files link, and the
# library package's shlibs file for the others.
depends_on() {
    local pkg=$1
    shift
    local have
    have=$(dpkg-deb -f "$(deb "$pkg")" Depends)
    echo "$pkg: Depends: $have"
    for want in "$@"; do
        grep -qE "(^|, )$want( |,|$)" <<<"$have" || { echo "missing $want"; return 1; }
    done
}
check "dependencies" bash -c "
    $(declare -f depends_on deb); build='$build'
    depends_on libquorin0 libc6 libstdc\\\\+\\\\+6 libpcap0.8 &&
    depends_on libquorin-dev libquorin0 &&
    depends_on quorin-tools libquorin0 libc6 libyaml-cpp0.7 &&
    depends_on python3-quorin python3 python3-numpy libc6 &&
    dpkg-deb -I '$(deb libquorin0)' shlibs | grep -q '^libquorin 0 libquorin0'"

# Every program has its manual page, made from its --help: the page names the
# program, has a synopsis and holds the first line its --help prints.
man_pages() {
    local p n=0
    for p in "$root"/usr/bin/*; do
        local name page
        name=$(basename "$p")
        page=$root/usr/share/man/man1/$name.1.gz
        [ -f "$page" ] || { echo "$name: no manual page"; return 1; }
        zcat "$page" | grep -q "^\.TH \"\?${name^^}\"\? \"\?1" || { echo "$name: no .TH"; return 1; }
        zcat "$page" | grep -q '^\.SH SYNOPSIS' || { echo "$name: no synopsis"; return 1; }
        local first
        first=$("$p" --help | head -n 1 | cut -c 1-40 | sed 's/-/\\-/g')
        zcat "$page" | grep -qF -- "$first" || { echo "$name: not its --help ($first)"; return 1; }
        n=$((n + 1))
    done
    echo "$n manual pages"
    [ "$n" -ge 5 ]
}
check "manual pages" man_pages

# The unpacked root is not on the linker's path, as /usr is once the packages
# are installed: LD_LIBRARY_PATH stands in for it for what is linked
# without a run path (the pkg-config consumer; the Debian quorin.pc carries no
# run path).
check "pkg-config build" bash -c "
    export PKG_CONFIG_PATH='$root/usr/lib/pkgconfig'
    ! pkg-config --libs quorin | grep -q rpath &&
    g++ -std=c++20 -O1 -Wall -Wextra -Werror -o '$work/pkg-config-consumer' \
        '$consumers/pkg_config/consumer.cpp' \$(pkg-config --cflags --libs quorin)"
check "find_package build" bash -c "
    cmake -S '$consumers/find_package' -B '$work/fp' -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH='$root/usr' &&
    cmake --build '$work/fp' &&
    grep -q '$root/usr/include' '$work/fp/build.ninja'"

# The unpacked simulator (its run path finds the unpacked library).
start_sim "$root/usr/bin/tracker-sim" "$address" \
    "package: the unpacked tracker-sim did not start: FAILED"

check "pkg-config run" env LD_LIBRARY_PATH="$root/usr/lib" "$work/pkg-config-consumer" "$address"
check "find_package run" bash -c "
    ldd '$work/fp/first-measurement' | grep -q '$root/usr/lib/libquorin.so.0' &&
    '$work/fp/first-measurement' '$address'"
check "tracker-cli ping" "$root/usr/bin/tracker-cli" --address "$address" ping --count 3
check "python3-quorin" env PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c "
import quorin
assert quorin.__file__.startswith('$root/'), quorin.__file__
with quorin.Tracker('$address') as t:
    t.ping()  # raises when the tracker does not answer
print('quorin from', quorin.__file__)
"
summary
