#!/bin/sh
# The sweep through Slurm on a one-node cluster of its own: the same rows as
# the local engine, a failing case reported rather than waited for, and
# --no-wait returning the job ids, its folder held until they end. Exit 77 (skipped) where Slurm is absent.
#   slurm_sweep_test.sh AMI_LINK KIT_DIR SOURCE_DIR
set -eu
ami_link=$1 kit=$2 source=$3
work=$(mktemp -d /tmp/ami_slurm_test.XXXXXX)
cluster="$work/cluster"
finish() {
    "$source/tools/slurm_cluster.sh" stop "$cluster"
    rm -rf "$work"
}
trap finish EXIT

status=0
SLURM_CONF=$("$source/tools/slurm_cluster.sh" start "$cluster") || status=$?
if [ $status = 77 ]; then
    echo "skipped: Slurm (slurm-wlm, munge) is not installed; tools/install-deps.sh installs it"
    exit 77
fi
[ $status = 0 ] || exit $status
export SLURM_CONF

cat >"$work/sweep.json" <<'JSON'
{
  "base": {"flow": "statistical", "prbs": 7},
  "axes": [
    {"name": "tx.Tx_Post_Tap_Ctrl", "values": [0, 15, 30]},
    {"name": "loss", "values": [10, 16]}
  ]
}
JSON
fail() { echo "FAIL: $*"; exit 1; }

"$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$work/local" -j 4 >/dev/null
# The jobs' scripts take the folder's name as it is, quote and $ included.
slurm_out="$work/it's \$HOME"
"$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$slurm_out" --engine slurm \
    --slurm-mem 64M >"$work/slurm.out"
cmp "$work/local/sweep.csv" "$slurm_out/sweep.csv" || fail "Slurm rows differ from local rows"
cmp "$work/local/sweep.json" "$slurm_out/sweep.json" || fail "Slurm sweep.json differs"
[ -s "$slurm_out/heat_map.png" ] || fail "no heat map from the Slurm engine"
grep -q "runs 6 cases as an array" "$work/slurm.out" || fail "no job array: $(cat "$work/slurm.out")"
grep -q "^sweep: 0 of 6 cases reused$" "$work/slurm.out" || fail "reuse: $(cat "$work/slurm.out")"
# Run again, the tasks' stored cases are the same settings: none runs, the
# gatherer alone writes the same rows.
"$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$slurm_out" --engine slurm \
    --slurm-mem 64M >"$work/again.out"
grep -q "^sweep: 6 of 6 cases reused$" "$work/again.out" || fail "reuse: $(cat "$work/again.out")"
! grep -q "as an array" "$work/again.out" || fail "cases ran again: $(cat "$work/again.out")"
cmp "$work/local/sweep.csv" "$slurm_out/sweep.csv" || fail "rows differ after the re-run"

# --no-wait: two job ids, and the gatherer writes the results by itself.
"$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$work/nowait" --engine slurm --no-wait \
    --slurm-mem 64M >"$work/nowait.out"
[ "$(grep -c '^slurm: job [0-9]' "$work/nowait.out")" = 2 ] || fail "job ids: $(cat "$work/nowait.out")"
# The submitted sweep holds its folder until its jobs end, though its own
# process has: another sweep into it, on either engine, refuses.
for engine in local slurm; do
    if "$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$work/nowait" --engine $engine \
        >"$work/held.out" 2>&1; then
        fail "a $engine sweep ran in a folder whose submitted jobs run"
    fi
    grep -q "^ami_link: a sweep submitted to Slurm holds .*/nowait until its jobs end ([0-9]*,[0-9]*: [0-9]* still listed)" \
        "$work/held.out" || fail "held folder: $(cat "$work/held.out")"
done
for _ in $(seq 300); do
    [ -s "$work/nowait/sweep.csv" ] && [ ! -e "$work/nowait/slurm/held_by_jobs" ] && break
    sleep 0.2
done
cmp "$work/local/sweep.csv" "$work/nowait/sweep.csv" || fail "the gathering job's rows differ"
[ ! -e "$work/nowait/slurm/held_by_jobs" ] || fail "the gatherer left the folder held"
# Once they have ended the folder is free again.
"$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$work/nowait" >"$work/free.out" 2>&1 ||
    fail "the folder stayed held after its jobs: $(cat "$work/free.out")"

# A case that fails in its task (its result cannot be written: a folder
# stands in the way) ends the wait with an error naming the logs, at once.
mkdir -p "$work/failing/cases/case-000001.json"
if timeout 120 "$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$work/failing" \
    --engine slurm --slurm-mem 64M >"$work/failing.out" 2>&1; then
    fail "a failed case reported success"
fi
grep -q "1 of 6 cases have no result.*logs are in" "$work/failing.out" ||
    fail "failure: $(cat "$work/failing.out")"
# The failed task's log names its case first, then its error and its end.
log="$work/failing/slurm/case-1.log"
head -n 1 "$log" | grep -q "^ami_link sweep task: case 1 " || fail "task log: $(cat "$log")"
grep -q "^ami_link: case 1 (tx.Tx_Post_Tap_Ctrl=0, loss=16): .*case-000001.json: cannot" "$log" ||
    fail "task log without its error: $(cat "$log")"
grep -q "^case 1: failed with status 1" "$log" || fail "task log without its end: $(cat "$log")"

# With the node's daemon gone the jobs cannot run: the engine says what it
# waits for (the jobs' state and reason, the node's state), and gives up
# after --slurm-timeout, cancelling them and naming the cases missing.
kill "$(cat "$cluster/slurmd.pid")"
if timeout 120 "$ami_link" --kit "$kit" sweep "$work/sweep.json" -o "$work/stalled" \
    --engine slurm --slurm-mem 64M --slurm-timeout 6 >"$work/stalled.out" 2>&1; then
    fail "a sweep whose jobs never ran reported success"
fi
grep -q "^slurm: after [0-9]* s waiting for [0-9]* [A-Z]* (.*); nodes: " "$work/stalled.out" ||
    fail "no word of what it waits for: $(cat "$work/stalled.out")"
grep -q "gave up waiting for Slurm after 6 s (--slurm-timeout), the jobs cancelled: .*6 of 6 cases have no result: 0, 1, 2, 3, 4, 5; the jobs' logs are in" \
    "$work/stalled.out" || fail "giving up: $(cat "$work/stalled.out")"
echo "Slurm sweep: same rows as the local engine"
