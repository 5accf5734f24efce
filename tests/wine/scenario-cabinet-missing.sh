# shellcheck shell=bash disable=SC2154
# Sourced by tests/wine/wine-scenarios.sh, which sets the variables it reads.
# A cabinet missing from the cache and the source while the source folder exists: the planning lets
# the install go on, the extraction reports the cabinet it cannot find, extracts the other one and the
# install succeeds.
create_prefix
write_content
rm "$work/media/Content/Samples.cab"
build_content_package
run_installer install /i "$(windows_path "$work/media")\\content.msi" 'TARGETDIR=C:\Target\'
expect_status 0 "install without Samples.cab"
expect_file "$drive_c/Target/Data/Library/symbols/bolts/m6.sym" "$work/content/symbols_bolts_m6.sym"
expect_absent "$drive_c/Target/Data/Samples/notes.txt"
expect_log_line " !=> Could not locate Samples.cab" 1
# No patch was ever applied, so the patch key is missing; the line after says so in the system's words
# (Wine's text for error 2 is its own, so only the code is compared).
grep -A1 -F -- " !=> Could not open patch key: PatchFolders" "$shared_log" | grep -q "^     (error 2: " ||
  fail "wexInstall.log gives no reason after ' !=> Could not open patch key: PatchFolders'"
# The extraction driver reports its own failure to the installer, which writes it to its log.
expect_installer_log "Unable to open '$(windows_path "$work/media")\Content\Samples.cab' for input"
expect_key 'HKCU\Software\Maker\Host\R1\C01\moxCabinet\CabFiles\Samples.cab\Files' "$here/expected/missing.samples-files.reg"
