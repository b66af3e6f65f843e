#!/usr/bin/env bash
# Installs what every build target and the tests need on a Debian 12 machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils   # host build
  g++-multilib                     # Linux i386 build and its tests
  g++-mingw-w64-i686               # Windows i386 DLL
  googletest                       # GoogleTest sources, built for each target
  libbenchmark-dev                 # benchmarks
  clang-format clang-tidy        # formatting, and tools/tidy.sh
  valgrind                         # instruction counts, and the i386 suite under memcheck
  clang libclang-rt-14-dev         # the fuzzer (libFuzzer, sanitizers)
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# valgrind reads the i386 C library's symbols to check the 32-bit build.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}" libc6-dbg:i386
