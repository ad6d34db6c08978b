#!/bin/sh
# Removes the test directories of test processes that are no longer running:
# those of a test that ctest killed at its time-out, or that ended without
# its teardown. They are /tmp/npipe-test-PID-* and /tmp/npipe-scratch-PID-*
# (a test process's, see support/test_directories.h) and
# /tmp/npipe-build-PID-* and /tmp/npipe-valgrind-PID-* (a test script's).
# Run by ctest before and after the suite. A directory of a process still
# running, another run's say, stays; so does anything not this user's own
# directory.
for dir in /tmp/npipe-test-* /tmp/npipe-scratch-* /tmp/npipe-build-* /tmp/npipe-valgrind-*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ] || continue
  name=${dir##*/}
  rest=${name#npipe-*-}
  case $rest in *-*) ;; *) continue ;; esac
  pid=${rest%%-*}
  case $pid in '' | *[!0-9]*) continue ;; esac
  [ -d "/proc/$pid" ] && continue
  rm -rf -- "$dir"
done
exit 0
