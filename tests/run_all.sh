#!/usr/bin/env bash
# Builds and runs every test: the suite (with the stream fuzzer and a valgrind
# transfer when clang and valgrind are there), then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DNPIPE_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DNPIPE_SANITIZE=ON -DNPIPE_FUZZ=OFF
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
