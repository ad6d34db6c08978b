#!/bin/sh
# Removes the test directories (/tmp/npipe-test-PID-* and
# /tmp/npipe-scratch-PID-*, see support/test_directories.h) of test processes
# that are no longer running: those of a test that ctest killed at its
# time-out, or that ended without its teardown. Run by ctest before and
# after the suite. A directory of a process still running, another run's
# say, stays; so does anything not this user's own directory.
for dir in /tmp/npipe-test-* /tmp/npipe-scratch-*; do
  [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ] || continue
  name=${dir##*/}
  rest=${name#npipe-test-}
  rest=${rest#npipe-scratch-}
  case $rest in *-*) ;; *) continue ;; esac
  pid=${rest%%-*}
  case $pid in '' | *[!0-9]*) continue ;; esac
  [ -d "/proc/$pid" ] && continue
  rm -rf -- "$dir"
done
exit 0
