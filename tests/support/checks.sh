# Sourced by the installed-tree and package checks (tests/consumers/run.sh,
# tests/packages/run.sh): one "<label>: <name>: passed|FAILED" line per check,
# the "<labels>: N passed, M failed" summary, the simulator the checks talk
# to, and the removal of the work folder at exit.
# Before sourcing, set: label, labels, verbose (non-empty: print the logs of
# passed checks too); it sets work, sim_pid, passed and failed.
work=$(mktemp -d)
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
        echo "$label: $name: passed"
        [ -n "$verbose" ] && sed 's/^/    /' "$log"
        passed=$((passed + 1))
    else
        echo "$label: $name: FAILED"
        sed 's/^/    /' "$log" | tail -n 30
        failed=$((failed + 1))
    fi
}

summary() {
    echo "$labels: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# start_sim PROGRAM ADDRESS WHAT_FAILED: starts the simulator on its own
# address, ready once it prints where it listens; when it does not start,
# prints WHAT_FAILED and its errors, counts a failure and exits with the
# summary.
start_sim() {
    "$1" --address "$2" --quiet >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 1 500); do
        grep -q "tracker-sim: " "$work/sim.out" 2>/dev/null && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.01
    done
    if ! grep -q "tracker-sim: " "$work/sim.out" 2>/dev/null; then
        echo "$3"
        cat "$work/sim.err"
        failed=$((failed + 1))
        summary
        exit 1
    fi
}
