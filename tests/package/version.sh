#!/usr/bin/env bash
# The version in debian/changelog is the project's (CMake) version.
#   version.sh SOURCE_DIR CMAKE_VERSION
set -uo pipefail
got=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version) || exit 1
if [[ $got != "$2" ]]; then
  echo "debian/changelog has version $got, the project (CMakeLists.txt) $2" >&2
  exit 1
fi
echo "debian/changelog and CMakeLists.txt agree: $got"
