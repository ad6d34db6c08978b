#!/usr/bin/env bash
# Builds and runs every test: the suite (with the stream fuzzer and a valgrind
# transfer when clang and valgrind are there, and the Windows programs under
# Wine when the mingw-w64 toolchain and Wine are there), then the same suite
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The Windows programs, cross-built when the toolchain is here; the suite
# below then runs them under Wine as well (when wine64 is here).
windows_bin=""
if command -v x86_64-w64-mingw32-g++-posix > /dev/null; then
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
  cmake --build build-windows -j"$jobs"
  windows_bin="$PWD/build-windows/bin"
fi

cmake -S . -B build -DNPIPE_TESTS=ON -DNPIPE_WINDOWS_BIN="$windows_bin"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DNPIPE_SANITIZE=ON -DNPIPE_FUZZ=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
