#!/bin/sh
# A one-node Slurm cluster that lives in one folder, for the sweep's tests:
# its own munge key and socket, its own ports, state and logs, no cgroups.
#   tools/slurm_cluster.sh start DIR   starts munged, slurmctld and slurmd
#                                      and prints the SLURM_CONF to use
#   tools/slurm_cluster.sh stop DIR    stops what start started
# Runs as root (SlurmUser=root), as on these machines.
set -eu
action=$1
dir=$(realpath -m "$2")

stop() {
    for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munged.pid"; do
        if [ -s "$pidfile" ]; then
            kill "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null || true
        fi
    done
    # Wait for the daemons to go, so their ports are free again.
    for _ in $(seq 50); do
        alive=0
        for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munged.pid"; do
            if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile" 2>/dev/null)" 2>/dev/null; then alive=1; fi
        done
        [ $alive = 0 ] && return 0
        sleep 0.1
    done
}

if [ "$action" = stop ]; then
    stop
    exit 0
fi
[ "$action" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

for program in munged mungekey slurmctld slurmd sbatch squeue; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "slurm_cluster: $program is not installed (slurm-wlm, munge)" >&2; exit 77; }
done

mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
chmod 700 "$dir" "$dir/munge"
mungekey --create --keyfile="$dir/munge/munge.key" --force 2>/dev/null
chmod 400 "$dir/munge/munge.key"
munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" \
    --seed-file="$dir/munge/munged.seed"

host=$(hostname -s)
cpus=$(nproc)
# Two ports of our own, picked from this process's id.
port=$((20000 + ($$ % 20000) * 2))
cat >"$dir/slurm.conf" <<CONF
ClusterName=amisweep
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
MinJobAge=10
NodeName=$host CPUs=$cpus RealMemory=2048 State=UNKNOWN
PartitionName=sweep Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"
slurmctld -i
slurmd
# Ready when the node takes jobs.
for _ in $(seq 100); do
    state=$(sinfo -h -o %t 2>/dev/null || true)
    case "$state" in idle*|mix*|alloc*) echo "$SLURM_CONF"; exit 0 ;; esac
    sleep 0.2
done
echo "slurm_cluster: the node did not come up; logs in $dir" >&2
stop
exit 1
