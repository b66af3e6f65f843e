#!/usr/bin/env bash
# Builds the library for every target and lays the files out as on a server:
#   build/release/addons/kaz/dlls/{kaz_mm_i386.so,kaz_mm_amd64.so,kaz_mm.dll}
#   build/release/addons/kaz/plugins.ini.sample
#   build/release/addons/kaz/{README.txt,LICENSE,CHANGES}
# and packs them as build/kaz_mm-<version>.tar.gz, to be unpacked in the game
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."

release=build/release
rm -rf "$release"
for preset in i386 host windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target kaz_mm
  cmake --install "build/$preset" --prefix "$release" --component plugin --strip >/dev/null
done
# The version the build was configured with: project() in CMakeLists.txt.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/host/CMakeCache.txt)
if [ -z "$version" ]; then
  echo "build/host/CMakeCache.txt names no project version" >&2
  exit 1
fi
# The list of changes must name the version being packed.
if ! grep -qx "$version" CHANGES; then
  echo "CHANGES has no entry for version $version" >&2
  exit 1
fi
if ! grep -q "^kaz_mm $version:" packaging/README.txt; then
  echo "packaging/README.txt does not open with version $version" >&2
  exit 1
fi
cp packaging/README.txt LICENSE CHANGES "$release/addons/kaz/"
tar -C "$release" -czf "build/kaz_mm-$version.tar.gz" addons
find "$release" -type f | sort
echo "packed build/kaz_mm-$version.tar.gz"
