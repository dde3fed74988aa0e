#!/usr/bin/env bash
# Builds the Debian package from a fresh copy of the sources with
# scripts/package and checks it: lintian without errors or warnings, the
# desktop entry and the AppStream metadata valid, the files installed as the
# table files.txt lists them, icons of their sizes, the version in the manual
# page, and apt able to install it.
#   check.sh SOURCE_DIR CMAKE_VERSION WORK_DIR
set -uo pipefail
src=$1 version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

rm -rf "$work"
mkdir -p "$work"
deb=$("$src/scripts/package" "$work/out" | tail -1) || exit 1
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
[[ $deb == "$work/out/vistrel_${version}_${arch}.deb" ]] || fail "package file $deb"
[[ -f $deb ]] || exit 1

# lintian over the whole upload: source, binary and debug packages.
lintian --fail-on error,warning \
  "$work/out/vistrel_${version}_${arch}.changes" 2>&1 | grep -v 'running with root' |
  tee "$work/lintian.txt"
((PIPESTATUS[0] == 0)) || fail "lintian"

root=$work/root
dpkg-deb -x "$deb" "$root"
diff -u <(grep -v '^#' "$here/files.txt") <(cd "$root" && find . -type f -o -type l | sed 's/^\.//' | sort) ||
  fail "installed files differ from files.txt"

desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli"
grep -q "<release version=\"$version\"" "$root"/usr/share/metainfo/*.metainfo.xml ||
  fail "AppStream release version"

for d in "$root"/usr/share/icons/hicolor/*x*; do
  size=${d##*/}
  got=$(identify -format '%wx%h' "$d/apps/com.ostrevo.Vistrel.png") || got=none
  [[ $got == "$size" ]] || fail "icon in $size is $got"
done

man=$(zcat "$root/usr/share/man/man1/vistrel.1.gz")
grep -q "^\.TH VISTREL 1 .*\"Vistrel $version\"" <<<"$man" || fail "version in the manual page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?\$" <<<"$man" || fail "manual page section $section"
done
grep -q "drive_c/img.BMP" <<<"$man" || fail "manual page: frame file"
MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vistrel.1.gz" 2>&1 >/dev/null |
  grep . && fail "manual page warnings"

check_field() {
  local got
  got=$(dpkg-deb -f "$deb" "$1")
  [[ $got == *"$2"* ]] || fail "$1 is '$got', lacks '$2'"
}
check_field Version "$version"
check_field Depends "fonts-liberation2"
check_field Depends "qt6-wayland"
check_field Depends "libqt6widgets6"

# Everything it needs is available to apt (simulated install).
apt-get install -s -q "$deb" >"$work/apt.txt" 2>&1 || fail "apt-get cannot install it: $(tail -3 "$work/apt.txt")"

((failed)) && exit 1
echo "package $deb checked"
