#!/usr/bin/env bash
# Makes the Debian package from a built tree as the README's install steps do
# and checks it as Debian would: a catalogue address on this computer needs
# the demo choice, what the package depends on, recommends and carries (and
# that the development tools stay out), its description, copyright, changelog
# and manual page, the binary's hardening (hardening-check) and lintian
# reporting no error and no warning.
# Usage: package_check.sh <source dir> <build dir>
# Exits 77 (skipped) when lintian or hardening-check is missing, once
# everything else passed.
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A build pointing at this computer (the development default) makes no
# package unless the demo choice is made, and then it says it is a demo.
url=$(sed -n 's/^OSTREL_CATALOGUE_URL:STRING=//p' "$build/CMakeCache.txt")
demo=()
if [[ $url =~ ^https?://(localhost|127\.[0-9.]+)(:[0-9]+)?(/|$) ]]; then
  if (cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/refused" -D OSTREL_DEMO_PACKAGE=OFF) >"$work/refused.log" 2>&1; then
    fail "cpack made a package with the catalogue address $url without the demo choice"
  fi
  grep -q 'OSTREL_DEMO_PACKAGE=ON' "$work/refused.log" || { cat "$work/refused.log" >&2; fail "cpack failed without saying why"; }
  demo=(-D OSTREL_DEMO_PACKAGE=ON)
fi
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" "${demo[@]}" >/dev/null 2>"$work/cpack.log") ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/pkg/ostrel_*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) kB, catalogue $url"

# What the app loads at run time, the certificates an https server is
# checked against, and the private Qt interfaces it was built against.
depends=$(dpkg-deb -f "$deb" Depends)
qt_abi=$(dpkg-query -W -f='${Provides}' libqt6qml6 | grep -o 'qt6-declarative-abi (= [^)]*)')
for dep in libmpv2 qml6-module-qtquick-controls qml6-module-qt5compat-graphicaleffects fonts-wqy-microhei libqt6quick6 \
    ca-certificates "$qt_abi"; do
  [[ $depends == *"$dep"* ]] || fail "the package does not depend on $dep: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for dep in pulseaudio pipewire-pulse qt6-wayland; do
  [[ $recommends == *"$dep"* ]] || fail "the package does not recommend $dep: $recommends"
done
[ "$(dpkg-deb -f "$deb" Homepage)" = "https://ostrel.org/" ] || fail "no Homepage: $(dpkg-deb -f "$deb" Homepage)"
description=$(dpkg-deb -f "$deb" Description)
(( $(wc -l <<<"$description") > 3 )) || fail "no extended description: $description"
if ((${#demo[@]})); then
  [[ $description == *"This is a demo package"* ]] || fail "a demo package that does not say so: $description"
else
  [[ $description != *"demo"* ]] || fail "a package for $url calls itself a demo: $description"
fi

contents=$(dpkg-deb -c "$deb")
for f in usr/bin/ostrel usr/share/applications/org.ostrel.Live.desktop usr/share/man/man1/ostrel.1.gz \
    usr/share/icons/hicolor/48x48/apps/org.ostrel.Live.png usr/share/icons/hicolor/symbolic/apps/org.ostrel.Live-symbolic.svg \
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

missing=()
binary=$work/root/usr/bin/ostrel
if command -v hardening-check >/dev/null; then
  # PIE, stack protector, relro and BIND_NOW. Its other two checks cannot
  # pass on Debian 12 whatever the build does, so they are made below: its
  # fortify check wants a fortified call in the binary, and every memcpy,
  # memmove and memset here has a size known only at run time, which
  # _FORTIFY_SOURCE=2 leaves as the plain call; its control-flow check reads
  # the ELF note that the linker drops because Debian 12's crt1.o and crti.o
  # lack it.
  hardening-check --nofortify --nocfprotection "$binary" || fail "the packaged binary lacks hardening (above)"
else
  missing+=(hardening-check)
fi
# Every source of the binary was compiled fortified, and its code has the
# control-flow landing pads (a build without -fcf-protection has 2, from
# the C library's start files).
commands=$(grep -c '"command":' "$build/compile_commands.json")
fortified=$(grep '"command":' "$build/compile_commands.json" | grep -c -- '-D_FORTIFY_SOURCE=2 .*-fstack-protector-strong .*-fcf-protection' || true)
[ "$fortified" -eq "$commands" ] || fail "only $fortified of $commands sources were compiled with the hardening flags"
pads=$(objdump -d --no-show-raw-insn "$binary" | grep -c endbr64 || true)   # none: the check below says so
(( pads > 1000 )) || fail "the binary has $pads endbr64 landing pads: not compiled with -fcf-protection"
if command -v lintian >/dev/null; then
  # Run from the scratch folder: lintian looks for a source tree around it.
  (cd "$work" && lintian --fail-on error,warning --display-info "$deb") || fail "lintian reported errors or warnings (above)"
else
  missing+=(lintian)
fi
if ((${#missing[@]})); then
  echo "SKIP: ${missing[*]} not installed (bash tools/setup.sh installs them); the package's other checks passed"
  exit 77
fi
echo "package: ok, hardened, lintian reports no error and no warning"
