#!/usr/bin/env bash
# Proves the path a site with the maker's 32-bit Windows DLL takes:
# rvkhost-i686.exe under 32-bit Wine. This machine's kernel runs no 32-bit
# code, and wine32 must never be installed here (it takes /usr/bin/wine
# from wine64), so the checks run in an emulated amd64 Debian machine
# (qemu, software emulation, no network) whose kernel does run it:
#   - the Wine end-to-end tests (tests/e2e/EncoderHostTest.cpp) with the
#     i686 host and stand-in DLL under 32-bit Wine;
#   - the Debian package installed, and lockgated run by its unit under
#     systemd, first without and then with the README's drop-in for 32-bit
#     Wine, a card issued, read and erased through the stand-in DLL.
#
# Usage: scripts/check-windows-i686.sh [--prepare-only] [BUILD]
#   BUILD           the release build folder, inside the checkout
#                   (default build/release), built with the mingw-w64
#                   cross compilers
#   --prepare-only  make the machine's image (or find it made) and stop
#
# The image is kept in $LOCKGATE_VM_CACHE (default /var/cache/lockgate-vm),
# keyed by its package list and the files that make it, with the packages
# it was made from. Prints one line per check and "N passed, M failed";
# exits 1 when a check failed or the machine did not run.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD
prepare_only=0
if [ "${1:-}" = --prepare-only ]; then
  prepare_only=1
  shift
fi
build=${1:-build/release}
build=${build%/}
cache=${LOCKGATE_VM_CACHE:-/var/cache/lockgate-vm}
vm=$checkout/scripts/vm
work=$checkout/build/vm-check

# What the machine holds: a kernel that runs 32-bit code, systemd, Wine
# (wine32:i386 only downloaded: the machine installs it at its first boot),
# cmake for the tests' install step, and what the package depends on
package_depends() {
  sed -n '/set(CPACK_DEBIAN_PACKAGE_DEPENDS/,/")/p' packaging/CMakeLists.txt |
    tr -d '"\\' | tr ',' '\n' | sed 's/set(CPACK_DEBIAN_PACKAGE_DEPENDS//; s/(.*//; s/|.*//; s/)//' |
    tr -d ' \t' | grep -v '^$'
}
# (and libcpp-httplib0.11, the end-to-end tests' HTTP client).
packages=(linux-image-amd64 initramfs-tools systemd systemd-sysv udev kmod locales cmake wine64 libwine procps
  libcpp-httplib0.11 $(package_depends))
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

# The host's Debian sources, for the machine's packages.
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -qE '^[^#]*(URIs:|deb ).*debian' "$file" && echo "$file"
  done
  return 0
}

# run_vm MODE DISK FORMAT OUT LIMIT: boots the machine on DISK with the
# checkout shared, for MODE (setup or check); its serial console goes to
# OUT/console.log and its results to OUT/results.txt.
run_vm() {
  local mode=$1 disk=$2 format=$3 out=$4 limit=$5 kernel_dir=$6
  mkdir -p "$out"
  rm -f "$out/results.txt"
  timeout --kill-after=10 "$limit" qemu-system-x86_64 -accel tcg,thread=multi -m 3G -smp 2 -nic none \
    -display none -monitor none -serial "file:$out/console.log" -no-reboot \
    -kernel "$kernel_dir/vmlinuz" -initrd "$kernel_dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 quiet systemd.show_status=0 lockgate.vm=$mode lockgate.checkout=$checkout lockgate.build=$build lockgate.out=${out#"$checkout"/}" \
    -drive "file=$disk,if=virtio,format=$format,cache=unsafe" \
    -virtfs "local,path=$checkout,mount_tag=checkout,security_model=none,multidevs=remap" || true
}

# Removes a folder that an interrupted image build may have left with the
# host's /proc, /sys or /dev mounted inside it.
remove_build_folder() {
  { findmnt -rn -o TARGET | grep -F "$1/" || true; } | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$1"
}

make_image() {
  local building=$cache/building root
  remove_build_folder "$building"
  mkdir -p "$building" "$cache/archives"
  root=$building/rootfs
  local sources
  mapfile -t sources < <(debian_sources)
  echo "making the machine's image (${#packages[@]} packages; downloads kept in $cache/archives)"
  # The packages of earlier images are offered first, so that only what is
  # new is downloaded; all of them are kept for the next image.
  mmdebstrap --quiet --variant=apt --architectures=amd64,i386 --mode=root \
    --include="$(IFS=,; echo "${packages[*]}")" \
    --aptopt='Acquire::Retries "3"' \
    --skip=cleanup/apt/cache --skip=cleanup/apt/lists \
    --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"; find '$cache/archives' -name '*.deb' -exec cp -l -t \"\$1/var/cache/apt/archives/\" {} + 2>/dev/null || true" \
    --setup-hook="'$vm/initramfs-setup.sh' \"\$1\"" \
    --customize-hook='chroot "$1" apt-get install -q -y --no-install-recommends --download-only wine32:i386 >/dev/null' \
    --customize-hook="find \"\$1/var/cache/apt/archives\" -name '*.deb' -exec cp -l -n -t '$cache/archives/' {} +" \
    --customize-hook="'$vm/customize-image.sh' \"\$1\"" \
    bookworm "$root" "${sources[@]}"
  cp "$root"/boot/vmlinuz-* "$building/vmlinuz"
  cp "$root"/boot/initrd.img-* "$building/initrd.img"
  truncate -s 8G "$building/base.img"
  mkfs.ext4 -q -F -L lockgate-vm -d "$root" "$building/base.img"
  remove_build_folder "$root"
  echo "first boot: installing the 32-bit Wine inside the machine"
  run_vm setup "$building/base.img" raw "$work/setup" 1200 "$building"
  if ! grep -q '^ok setup$' "$work/setup/results.txt" 2>/dev/null; then
    tail -40 "$work/setup/console.log" >&2 || true
    echo "the machine's first boot did not install the 32-bit Wine (see $work/setup)" >&2
    return 1
  fi
  rm -rf "$image"
  mv "$building" "$image"
  # Older images are of no more use; their packages stay in archives.
  find "$cache" -maxdepth 1 -name 'image-*' ! -name "image-$key" -exec rm -rf {} +
}

# The image is made anew when what goes into it changes: the packages, the
# files it is finished with, or the recipe (raise it when make_image makes
# a different image).
image_recipe=2
key=$( (
  echo "recipe $image_recipe"
  printf '%s\n' "${packages[@]}"
  cat "$vm/initramfs-setup.sh" "$vm/customize-image.sh" "$vm/lockgate-vm-boot" "$vm/lockgate-vm.service"
) | sha256sum | cut -c1-16)
image=$cache/image-$key

mkdir -p "$cache" "$work"
exec 9>"$cache/lock"
flock 9
if [ -f "$image/base.img" ]; then
  echo "the machine's image: $image (kept from an earlier run)"
else
  make_image
fi
flock -u 9
[ "$prepare_only" -eq 1 ] && exit 0

# The package, as a site installs it.
[ -f "$build/windows/rvkhost-i686.exe" ] || { echo "$build has no windows/rvkhost-i686.exe: build it with mingw-w64 first" >&2; exit 1; }
rm -rf "$work/check"
mkdir -p "$work/check"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/check/package" >"$work/check/cpack.log" 2>&1 ||
  { cat "$work/check/cpack.log"; exit 1; }
mv "$work/check/package"/lockgate_*.deb "$work/check/"
rm -rf "$work/check/package"

# Each run on a fresh copy-on-write layer over the image.
qemu-img create -q -f qcow2 -b "$image/base.img" -F raw "$work/check/disk.qcow2"
echo "checking the 32-bit path in the emulated machine (serial console: $work/check/console.log)"
started=$SECONDS
run_vm check "$work/check/disk.qcow2" qcow2 "$work/check" 2400 "$image"
rm -f "$work/check/disk.qcow2"
echo "the machine ran for $((SECONDS - started)) s"

results=$work/check/results.txt
if [ ! -s "$results" ]; then
  tail -40 "$work/check/console.log" >&2 || true
  echo "the machine wrote no results" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
cat "$results"
passed=$(grep -c '^ok ' "$results" || true)
failed=$(grep -c '^FAIL ' "$results" || true)
if [ "$failed" -ne 0 ]; then
  echo "--- what failed: $work/check (e2e.log, service.log, journal.txt, lockgate-log.txt, console.log)"
  grep -B2 -A12 '^\[  FAILED  \]\|Failure$' "$work/check/e2e.log" | head -80 || true
  tail -30 "$work/check/service.log" || true
fi
if [ -s "$work/check/encoder-roundtrip.txt" ]; then
  echo "--- encoder_roundtrip in the emulated machine (software emulation: the figures show the path works, not its cost)"
  cat "$work/check/encoder-roundtrip.txt"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
