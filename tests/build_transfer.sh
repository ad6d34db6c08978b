#!/usr/bin/env bash
# One whole transfer with the programs of another build (another compiler,
# another processor), the server starting the client: the server must end 0
# and the client must report every byte.
#   build_transfer.sh [--server-under RUNNER] [--client-under RUNNER]
#                     [--size BYTES | --sparse BYTES] SERVER CLIENT
# A RUNNER (such as qemu-aarch64-static) runs that program: the server is
# started under it, and the client through a wrapper script that the server
# starts in the client's place, as a user would do it.
# The file is random bytes (--size; by default past the first 4 KiB, where
# the shared ring takes over, filling it several times and ending in a part
# block) or a sparse file of zeros that costs no disk (--sparse).
set -euo pipefail
server_under=()
client_under=""
size=$((3 * 1048576 + 4321))
sparse=no
while [ $# -gt 2 ]; do
  case $1 in
    --server-under) server_under=("$2"); shift 2 ;;
    --client-under) client_under=$2; shift 2 ;;
    --size) size=$2; sparse=no; shift 2 ;;
    --sparse) size=$2; sparse=yes; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
[ $# -eq 2 ] || { echo "usage: $0 [--server-under RUNNER] [--client-under RUNNER] [--size BYTES | --sparse BYTES] SERVER CLIENT"; exit 2; }
server=$1
client=$2
# The PID in the name lets remove_stale_test_directories.sh take the
# directory after an end no trap sees (SIGKILL, as at ctest's time-out).
# Bash runs the EXIT trap at an end by SIGINT, SIGTERM or SIGHUP as well.
work=$(mktemp -d "/tmp/npipe-build-$$-XXXXXX")
# The run below, in a process group of its own that timeout makes: its
# number is that of the subshell that becomes timeout, in "$work/group".
run_job=""
end_run() {
  [ -n "$run_job" ] || return 0
  local group=""
  if [ -s "$work/group" ]; then read -r group < "$work/group"; fi
  if [ -n "$group" ]; then kill -TERM -- "-$group" 2> /dev/null || true; fi
  kill -TERM "$run_job" 2> /dev/null || true
  # Five seconds to end, then no choice.
  for _ in $(seq 50); do
    kill -0 "$run_job" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$run_job" 2> /dev/null; then
    if [ -n "$group" ]; then kill -KILL -- "-$group" 2> /dev/null || true; fi
    kill -KILL "$run_job" 2> /dev/null || true
  fi
  wait "$run_job" 2> /dev/null || true
  run_job=""
}
trap 'end_run; rm -rf -- "$work"' EXIT
export XDG_RUNTIME_DIR=$work
if [ -n "$client_under" ]; then
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$(command -v "$client_under")" "$client" > "$work/client"
  chmod +x "$work/client"
  client=$work/client
fi
if [ "$sparse" = yes ]; then
  truncate -s "$size" "$work/file.bin"
else
  head -c "$size" /dev/urandom > "$work/file.bin"
fi
# Where strace is here, the server's sends show whether the data went
# through the shared ring (a handful of sends) or the socket (one a block).
# The seccomp filter stops the programs only at the sends (it needs -f, which
# traces the client too, whose sends are its few bytes of readiness): with
# a stop at every call, 4 GiB under qemu take ten times as long.
tracer=()
if command -v strace > /dev/null; then
  tracer=(strace -f --seccomp-bpf -qq -e 'trace=/^send(to|msg)?$' -e signal=none -o "$work/sends")
fi
# The pipe to cat stays open until the client has ended too, so its lines
# are all in the log when cat ends; the time limit ends a run that hangs
# (4 GiB take about 10 s on one busy core, under strace or qemu). The run
# is waited for in the background: a foreground one would hold off the
# EXIT trap until it ended, and timeout's group, which a Ctrl-C does not
# reach, would run on for up to its limit.
( (cd "$work" && echo "$BASHPID" > group && exec timeout -k 10 200 "${tracer[@]}" "${server_under[@]}" "$server" '\PIPE\BUILD' file.bin "$client") |
  cat > "$work/out") &
run_job=$!
status=0
wait "$run_job" || status=$?
run_job=""
tr -d '\r' < "$work/out"
[ "$status" -eq 0 ] || { echo "the server ended with $status"; exit 1; }
grep -q "^SERVER: Done!" "$work/out" || { echo "no SERVER: Done!"; exit 1; }
grep -q "^CLIENT: Done! $size Bytes were transferred" "$work/out" || { echo "the client did not receive $size bytes"; exit 1; }
grep -q "^CLIENT: Transfer speed was" "$work/out" || { echo "the client did not finish"; exit 1; }
if [ ${#tracer[@]} -gt 0 ]; then
  socket_blocks=$(grep -cE '= ([4-9][0-9]{3}|[0-9]{5,})$' "$work/sends" || true)
  [ "$socket_blocks" -lt 8 ] ||
    { echo "$socket_blocks sends of 4 KiB or more: the data went through the socket, not the ring"; exit 1; }
  echo "the server sent $socket_blocks blocks through the socket, the rest through the ring"
fi
echo "transfer of $size bytes: both ends done"
