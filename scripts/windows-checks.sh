# Checks of a mingw-w64 build, sourced by the scripts that build for Windows.

# What a static mingw-w64 program or DLL may import: the kernel and the C
# runtime.
windows_allowed_imports='^(KERNEL32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|ADVAPI32|USER32)\.dll$'

# check_system_imports ARCH FILE: fails unless FILE imports system DLLs only.
check_system_imports() {
  local arch=$1 file=$2 imports dll
  imports=$("$arch-w64-mingw32-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  while read -r dll; do
    if ! [[ "$dll" =~ $windows_allowed_imports ]]; then
      echo "$file imports $dll, which is not a system DLL" >&2
      return 1
    fi
  done <<<"$imports"
  echo "$file: imports $(echo $imports)"
}

# exported_names ARCH FILE: the names in FILE's export table, one a line.
exported_names() {
  local arch=$1 file=$2
  "$arch-w64-mingw32-objdump" -p "$file" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p'
}
