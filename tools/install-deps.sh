#!/usr/bin/env bash
# Installs what every build target and the tests need on a Debian 12 machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils   # host build
  g++-multilib                     # Linux i386 build and its tests
  g++-mingw-w64-i686               # Windows i386 DLL
  googletest                       # GoogleTest sources, built for each target
  libbenchmark-dev                 # benchmarks
  clang-format
  valgrind                         # instruction counts (tools/count-instructions.sh)
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}"
