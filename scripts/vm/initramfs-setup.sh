#!/bin/sh
# Part of scripts/check-windows-i686.sh, run before the emulated machine's
# packages are installed into the folder $1: its initramfs holds only what
# finds the root disk (virtio, ext4), which takes a fraction of the time of
# Debian's default of most modules.
set -eu
root=$1
mkdir -p "$root/etc/initramfs-tools/conf.d" "$root/etc/initramfs-tools/hooks"
echo 'MODULES=list' >"$root/etc/initramfs-tools/conf.d/lockgate-vm"
cat >"$root/etc/initramfs-tools/hooks/lockgate-vm" <<'HOOK'
#!/bin/sh
[ "${1:-}" = prereqs ] && exit 0
. /usr/share/initramfs-tools/hook-functions
manual_add_modules virtio_pci virtio_blk ext4
# Loaded at boot before the root disk is looked for.
printf '%s\n' virtio_pci virtio_blk ext4 >>"$DESTDIR/conf/modules"
HOOK
chmod 0755 "$root/etc/initramfs-tools/hooks/lockgate-vm"
