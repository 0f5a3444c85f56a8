#!/usr/bin/env bash
# Lists the dynamic symbols a shared library defines and fails on any symbol of
# one of the library's internal namespaces that the allow-list does not name.
#   cmake/check-exports.sh build/release/libquorin.so [allow-list]
set -euo pipefail
lib=$1
allow=${2:-$(dirname "$0")/exported-internal.allow}
internal='^(qp|qwire|qcmd|qproxy|qstream|qdiag|qerr|sim|detail)::'

names=$(nm -DC --defined-only "$lib" | sed -E \
    -e 's/^[0-9a-fA-F]* +[A-Za-z] +//' \
    -e 's/^((typeinfo name|typeinfo|vtable|VTT|construction vtable|guard variable|TLS init function|TLS wrapper function) for |(non-virtual|virtual|covariant return) thunk to )+//')
total=$(wc -l <<<"$names")
patterns=$(grep -vE '^[[:space:]]*(#|$)' "$allow" || true)
bad=$(grep -E "$internal" <<<"$names" | { if [ -n "$patterns" ]; then grep -vE -f <(printf '%s\n' "$patterns"); else cat; fi; } | sort -u || true)

echo "exports: $total dynamic symbols defined by $(basename "$lib")"
if [ -n "$bad" ]; then
    echo "exports: symbols of internal namespaces are exported:" >&2
    sed 's/^/  /' <<<"$bad" >&2
    exit 1
fi
echo "exports: no symbol of an internal namespace outside the allow-list"
# The standard library's code belongs to the standard library: what the
# library instantiates of it for itself stays out of its symbol table
# (cmake/quorin.map), and no exported operation takes or returns a std:: type.
std=$(grep -E '(^|[^[:alnum:]_:])std::' <<<"$names" | sort -u || true)
if [ -n "$std" ]; then
    echo "exports: symbols naming std:: are exported:" >&2
    sed 's/^/  /' <<<"$std" >&2
    exit 1
fi
echo "exports: no symbol names std::"
