#!/bin/sh
# Part of scripts/check-windows-i686.sh: finishes the emulated machine's
# root file system (the folder in $1) after its packages are installed.
set -eu
root=$1
here=$(dirname "$0")
echo 'zh_CN.UTF-8 UTF-8' >"$root/etc/locale.gen"
chroot "$root" locale-gen >/dev/null
echo lockgate-vm >"$root/etc/hostname"
echo '/dev/vda / ext4 rw,errors=remount-ro 0 1' >"$root/etc/fstab"
install -m 0755 "$here/lockgate-vm-boot" "$root/usr/local/sbin/lockgate-vm-boot"
install -m 0644 "$here/lockgate-vm.service" "$root/etc/systemd/system/lockgate-vm.service"
chroot "$root" systemctl enable lockgate-vm.service >/dev/null 2>&1
# Nothing else at boot that takes time under emulation or waits for input.
chroot "$root" systemctl mask serial-getty@ttyS0.service getty@tty1.service systemd-timesyncd.service \
  apt-daily.timer apt-daily-upgrade.timer man-db.timer e2scrub_all.timer fstrim.timer >/dev/null 2>&1
