# shellcheck shell=bash disable=SC2154
# Sourced by tests/wine/wine-scenarios.sh, which sets the variables it reads.
# A patch-style maintenance run: MOXPATCHFEATURES names Library with the folder property PATCHDIR,
# whose folder holds a newer Library.cab that the package lists as a file of Library. The newer
# cabinet's files replace the installed ones (a read-only one among them); Samples stays as it was.
create_prefix
write_content
build_patchable_content_package
package="$(windows_path "$work/media")\\content.msi"
target='TARGETDIR=C:\Target\'

run_installer first-install /i "$package" "$target"
expect_status 0 "first install"

mkdir -p "$work/media/Patch"
printf 'content of readme.txt, second edition\r\n' >"$work/content/readme-2.txt"
printf 'gears, second edition\r\n' >"$work/content/gears-2.sym"
python3 "$here/make-cabinet.py" "$work/media/Patch/Library.cab" \
  "readme.txt=$work/content/readme-2.txt,21" "symbols\\gears.sym=$work/content/gears-2.sym"
run_installer patch /i "$package" "$target" 'MOXPATCHFEATURES=Library,PATCHDIR' \
  "PATCHDIR=$(windows_path "$work/media/Patch")\\"
expect_status 0 "patch run"
expect_file "$drive_c/Target/Data/Library/readme.txt" "$work/content/readme-2.txt"
expect_file "$drive_c/Target/Data/Library/symbols/gears.sym" "$work/content/gears-2.sym"
expect_file "$drive_c/Target/Data/Library/symbols/bolts/m6.sym" "$work/content/symbols_bolts_m6.sym"
expect_file "$drive_c/Target/Data/Samples/notes.txt" "$work/content/notes.txt"
expect_log_line "  ==> Library set for reinstall."
expect_key 'HKCU\Software\Maker\Host\R1\C01\moxCabinet' "$here/expected/patch.user.reg"
