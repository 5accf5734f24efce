# shellcheck shell=bash disable=SC2154
# Sourced by tests/wine/wine-scenarios.sh, which sets the variables it reads.
# A patch-style run whose newer Library.cab meets two of Windows' rules: it replaces gears.sym, which
# the first install left hidden (Windows refuses to truncate a hidden file unless the new attributes
# match), it holds entries named after devices, which are refused and written nowhere while the
# rest of the cabinet is extracted and the run succeeds, and an entry whose name is flagged as UTF-8,
# which lands under that name, not under its UTF-8 bytes read in the system's code page.

# A file's DOS attributes as Wine keeps them, in the extended attribute user.DOSATTRIB ("0x22"):
# 0 without it, -1 when the file system keeps none at all.
dos_attributes() {
  python3 - "$1" <<'PYTHON'
import errno, os, sys
try:
    print(int(os.getxattr(sys.argv[1], "user.DOSATTRIB").split(b"\0")[0], 16))
except OSError as error:
    print(0 if error.errno == errno.ENODATA else -1)
PYTHON
}
hidden_or_system() { (($(dos_attributes "$1") & 6)); }

create_prefix
gears="$drive_c/Target/Data/Library/symbols/gears.sym"
write_content
python3 "$here/make-cabinet.py" "$work/media/Content/Library.cab" \
  "readme.txt=$work/content/readme.txt,21" "symbols\\gears.sym=$work/content/symbols_gears.sym,22" \
  "symbols\\bolts\\m6.sym=$work/content/symbols_bolts_m6.sym" "empty.txt=$work/content/empty.txt"
build_patchable_content_package
package="$(windows_path "$work/media")\\content.msi"
target='TARGETDIR=C:\Target\'

run_installer first-install /i "$package" "$target"
expect_status 0 "first install"
expect_file "$gears" "$work/content/symbols_gears.sym"
[ "$(dos_attributes "$gears")" -ne -1 ] || fail "this file system keeps no DOS attributes for Wine"
hidden_or_system "$gears" || fail "the first install did not leave gears.sym hidden"

mkdir -p "$work/media/Patch"
printf 'gears, second edition\r\n' >"$work/content/gears-2.sym"
device_bytes='bytes meant for a device'
printf '%s\r\n' "$device_bytes" >"$work/content/device.txt"
# Each device name with the part the refusal names; the case and an extension do not matter.
device_entries=('CON.txt' 'symbols\nul' 'Aux.Log' 'symbols\com1.sym' 'lpt1')
device_parts=('CON.txt' 'nul' 'Aux.Log' 'com1.sym' 'lpt1')
entries=()
for entry in "${device_entries[@]}"; do entries+=("$entry=$work/content/device.txt"); done
printf 'caf\xc3\xa9 au lait\r\n' >"$work/content/cafe.sym"
python3 "$here/make-cabinet.py" "$work/media/Patch/Library.cab" \
  "${entries[0]}" "symbols\\gears.sym=$work/content/gears-2.sym" "${entries[@]:1}" \
  "symbols\\Café.sym=$work/content/cafe.sym"
run_installer patch /i "$package" "$target" 'MOXPATCHFEATURES=Library,PATCHDIR' \
  "PATCHDIR=$(windows_path "$work/media/Patch")\\"
expect_status 0 "patch run"
expect_file "$gears" "$work/content/gears-2.sym"
! hidden_or_system "$gears" || fail "gears.sym kept its hidden attribute, not the cabinet's"
for i in "${!device_entries[@]}"; do
  refusal="Refused stored name '${device_entries[i]}': its part '${device_parts[i]}' is a device name"
  expect_installer_line "$refusal"
  expect_log_line "   !=> $refusal" 1
done
written=$(find "$drive_c/Target" \( -iname 'con.*' -o -iname 'nul' -o -iname 'aux.*' -o -iname 'com1.*' \
  -o -iname 'lpt1' \) -print)
[ -z "$written" ] || fail "files named after devices were written: $written"
! grep -rqF -- "$device_bytes" "$drive_c" "$work"/*.out || fail "the device entries' bytes were written"
symbols="$drive_c/Target/Data/Library/symbols"
expect_file "$symbols/Café.sym" "$work/content/cafe.sym"
[ ! -e "$symbols/CafÃ©.sym" ] || fail "the UTF-8 name was written as code-page bytes (CafÃ©.sym)"
# The record keeps the files of the first install: a patch's files are not recorded, the refused ones
# nowhere.
expect_key 'HKCU\Software\Maker\Host\R1\C01\moxCabinet' "$here/expected/patch.user.reg"
