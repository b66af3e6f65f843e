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
  python3                          # the real-server tests' runner
  linux-perf                       # the real-server benchmark's profiles (not needed in CI)
  # The real-server kit's clients, 32-bit and 64-bit (its servers need only
  # the C library and libgcc, which g++-multilib brings).
  libsdl2-2.0-0:i386 libbz2-1.0:i386 libopusfile0:i386 libvorbis0a:i386
  libvorbisfile3:i386 libstdc++6:i386
  libsdl2-2.0-0 libbz2-1.0 libopusfile0 libvorbis0a libvorbisfile3
  wine wine32:i386                 # the kit's Windows server, for the DLL's real-server test
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# valgrind reads the i386 C library's symbols to check the 32-bit build.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  # It takes dpkg's lock, and does not wait for it.
  for _ in $(seq 120); do
    $sudo dpkg --add-architecture i386 2>/dev/null && break
    sleep 5
  done
  dpkg --print-foreign-architectures | grep -qx i386
fi
# Another process may hold the package manager's locks (an unattended
# upgrade, a second install): wait for them, up to ten minutes, rather than
# fail. apt-get waits for dpkg's lock itself; the package lists' lock, which
# update takes, it does not wait for.
lock=(-o DPkg::Lock::Timeout=600)
update() {
  local waited=0 out
  while ! out=$($sudo apt-get "${lock[@]}" update 2>&1); do
    if ! grep -q "Could not get lock" <<<"$out" || [ "$waited" -ge 600 ]; then
      echo "$out" >&2
      return 1
    fi
    echo "apt-get update: waiting for another process's lock" >&2
    sleep 5
    waited=$((waited + 5))
  done
  echo "$out" | tail -1
}
update
$sudo apt-get "${lock[@]}" install -y --no-install-recommends "${packages[@]}" libc6-dbg:i386
