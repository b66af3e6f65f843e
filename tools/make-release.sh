#!/usr/bin/env bash
# Builds the library for every target and lays the files out as on a server:
#   build/release/addons/kaz/dlls/{kaz_mm_i386.so,kaz_mm_amd64.so,kaz_mm.dll}
#   build/release/addons/kaz/plugins.ini.sample
# and packs them as build/kaz_mm-<version>.tar.gz.
set -euo pipefail
cd "$(dirname "$0")/.."

release=build/release
rm -rf "$release"
for preset in i386 host windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target kaz_mm
  cmake --install "build/$preset" --prefix "$release" --component plugin --strip >/dev/null
done
version=$(sed -n 's/^project(kaz_mm VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tar -C "$release" -czf "build/kaz_mm-$version.tar.gz" addons
find "$release" -type f | sort
echo "packed build/kaz_mm-$version.tar.gz"
