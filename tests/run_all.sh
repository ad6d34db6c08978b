#!/usr/bin/env bash
# Builds and runs every test, warnings as errors: the suite (with the stream
# fuzzer, a valgrind transfer and a transfer with the programs built by clang
# when clang and valgrind are there, transfers with the programs built for
# aarch64, 32-bit x86 and 32-bit ARM when their cross compilers (and qemu
# for ARM) are there, and the Windows programs under Wine when the mingw-w64
# toolchain and Wine are there), then
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and again with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The Windows programs, cross-built when the toolchain is here; the suite
# below then runs them under Wine as well (when wine64 is here).
windows_bin=""
if command -v x86_64-w64-mingw32-g++-posix > /dev/null; then
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DNPIPE_WERROR=ON
  cmake --build build-windows -j"$jobs"
  windows_bin="$PWD/build-windows/bin"
fi

# The two programs built with clang as well, when it is here; the suite
# runs one transfer with them.
clang_bin=""
if command -v clang++ > /dev/null; then
  cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DNPIPE_TESTS=OFF -DNPIPE_WERROR=ON
  cmake --build build-clang -j"$jobs" --target server client
  clang_bin="$PWD/build-clang/bin"
fi

# The two programs alone, cross-built into the directory $1 with the
# toolchain file $2, warnings as errors.
cross_build() {
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$2" -DNPIPE_TESTS=OFF -DNPIPE_WERROR=ON
  cmake --build "$1" -j"$jobs" --target server client
}

# And cross-built for aarch64 where the cross compiler and qemu-user-static
# are here; the suite runs them under qemu-aarch64-static, by name.
aarch64_bin=""
if command -v aarch64-linux-gnu-g++ > /dev/null && command -v qemu-aarch64-static > /dev/null; then
  cross_build build-aarch64 cmake/aarch64-linux-gnu.cmake
  aarch64_bin="$PWD/build-aarch64/bin"
fi

# And for the 32-bit hosts: x86 where its cross compiler is here (its
# programs run natively), ARM where its cross compiler and qemu-user-static
# are (under qemu-arm-static, by name).
i686_bin=""
if command -v i686-linux-gnu-g++ > /dev/null; then
  cross_build build-i686 cmake/i686-linux-gnu.cmake
  i686_bin="$PWD/build-i686/bin"
fi
armhf_bin=""
if command -v arm-linux-gnueabihf-g++ > /dev/null && command -v qemu-arm-static > /dev/null; then
  cross_build build-armhf cmake/arm-linux-gnueabihf.cmake
  armhf_bin="$PWD/build-armhf/bin"
fi

cmake -S . -B build -DNPIPE_TESTS=ON -DNPIPE_WERROR=ON -DNPIPE_WINDOWS_BIN="$windows_bin" -DNPIPE_CLANG_BIN="$clang_bin" \
  -DNPIPE_AARCH64_BIN="$aarch64_bin" -DNPIPE_I686_BIN="$i686_bin" -DNPIPE_ARMHF_BIN="$armhf_bin"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DNPIPE_SANITIZE=ON -DNPIPE_FUZZ=OFF -DNPIPE_WERROR=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

cmake -S . -B build-tsan -DNPIPE_SANITIZE=thread -DNPIPE_FUZZ=OFF -DNPIPE_WERROR=ON
cmake --build build-tsan -j"$jobs"
ctest --test-dir build-tsan --output-on-failure -j"$jobs"
