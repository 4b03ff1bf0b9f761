#!/usr/bin/env bash
# Makes the Debian package from a built tree as the README's install steps do
# and checks it as Debian would: what it depends on and carries (and that the
# development tools stay out), its description, copyright, changelog and
# manual page, and lintian reporting no error and no warning.
# Usage: package_check.sh <source dir> <build dir>
# Exits 77 (skipped) when lintian is missing, once everything else passed.
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/pkg/ostrel_*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) kB"

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libmpv2 qml6-module-qtquick-controls qml6-module-qt5compat-graphicaleffects fonts-wqy-microhei libqt6quick6; do
  [[ $depends == *"$dep"* ]] || fail "the package does not depend on $dep: $depends"
done
description=$(dpkg-deb -f "$deb" Description)
(( $(wc -l <<<"$description") > 3 )) || fail "no extended description: $description"

contents=$(dpkg-deb -c "$deb")
for f in usr/bin/ostrel usr/share/applications/org.ostrel.Live.desktop usr/share/man/man1/ostrel.1.gz \
    usr/share/doc/ostrel/copyright usr/share/doc/ostrel/changelog.gz; do
  [[ $contents == *"./$f"* ]] || fail "the package has no $f"
done
[[ $contents != *"ostrel-demo"* ]] || fail "the package carries the demo server"

dpkg-deb -x "$deb" "$work/root"
# The copyright file names the licence of everything built into the binary.
for licence in proprietary Apache-2.0 CC0-1.0; do
  grep -q "^License: $licence\$" "$work/root/usr/share/doc/ostrel/copyright" || fail "copyright has no $licence paragraph"
done
zcat "$work/root/usr/share/doc/ostrel/changelog.gz" | head -1 | grep -q "^ostrel ($(dpkg-deb -f "$deb" Version)) " ||
  fail "the changelog's first entry is not this version"
man_warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$work/root/usr/share/man/man1/ostrel.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page has errors: $man_warnings"

if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (bash tools/setup.sh installs it); the package's other checks passed"
  exit 77
fi
# Run from the scratch folder: lintian looks for a source tree around it.
(cd "$work" && lintian --fail-on error,warning --display-info "$deb") || fail "lintian reported errors or warnings (above)"
echo "package: ok, lintian reports no error and no warning"
