#!/usr/bin/env bash
# One whole transfer, the server starting the client, both under valgrind:
# both programs must end 0 and valgrind must find no error in either.
#   valgrind_transfer.sh BIN_DIR   (it runs server_shared and client_shared there)
set -euo pipefail
bin=$1
# The PID in the name lets remove_stale_test_directories.sh take the
# directory after an end no trap sees.
work=$(mktemp -d "/tmp/npipe-valgrind-$$-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
export XDG_RUNTIME_DIR=$work
head -c 300000 /dev/urandom > "$work/file.bin"
status=0
(cd "$work" && valgrind --trace-children=yes --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
  --log-file="$work/valgrind.%p" "$bin/server_shared" '\PIPE\VALGRIND' file.bin "$bin/client_shared") > "$work/out" || status=$?
[ "$status" -eq 0 ] || { echo "server ended with $status"; exit 1; }
grep -q "SERVER: Done!" "$work/out" || { echo "no SERVER: Done!"; exit 1; }
logs=("$work"/valgrind.*)
[ "${#logs[@]}" -eq 2 ] || { echo "expected a valgrind log for each program, found ${#logs[@]}"; exit 1; }
# The client runs in a session of its own and may still be ending (its
# lines and its summary not yet written) when the server has ended: wait for
# both summaries, 60 s at most.
for log in "${logs[@]}"; do
  for _ in $(seq 600); do
    grep -q "ERROR SUMMARY" "$log" && break
    sleep 0.1
  done
done
cat "$work/out"
grep -q "CLIENT: Done! 300000 Bytes" "$work/out" || { echo "the client did not finish"; exit 1; }
for log in "${logs[@]}"; do
  grep -h "Command:\|ERROR SUMMARY" "$log"
  grep -q "ERROR SUMMARY: 0 errors" "$log" || { cat "$log"; echo "valgrind found errors"; exit 1; }
done
echo "valgrind: no errors in server or client"
