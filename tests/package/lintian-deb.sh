#!/usr/bin/env bash
# Runs lintian on a built package and fails on any error; warnings and
# notes are printed for the reader but do not fail. Also checks that the
# package carries what Debian's policy asks of it: the copyright in the
# machine-readable form, the changelog and the man pages.
# Usage: lintian-deb.sh DEB
set -euo pipefail
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# Its status is not 0 on an error, and when it cannot check the package.
if ! lintian --fail-on error --display-info "$deb" > "$work/lintian.out" 2>&1; then
  echo "lintian reports errors:"; cat "$work/lintian.out"; fail=1
fi

dpkg-deb -c "$deb" > "$work/contents"
for path in ./usr/share/doc/lockgate/copyright ./usr/share/doc/lockgate/changelog.gz \
            ./usr/share/man/man8/lockgated.8.gz ./usr/share/man/man1/pmsclient.1.gz \
            ./usr/share/man/man1/encodersim.1.gz; do
  grep -q " $path\$" "$work/contents" || { echo "the package lacks $path"; fail=1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/share/doc/lockgate/copyright > "$work/copyright" 2>/dev/null || true
head -1 "$work/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  { echo "the copyright is not in the machine-readable form"; fail=1; }
[ "$fail" = 0 ] && { echo "lintian: no errors"; cat "$work/lintian.out"; }
exit $fail
