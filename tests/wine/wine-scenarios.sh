#!/usr/bin/env bash
# Its helpers and variables serve the scenario fragment it sources, not this file itself.
# shellcheck disable=SC2034,SC2317
# Installs test packages built from tests/packages with the real Windows Installer service of Wine
# and checks what a user would check afterwards: files, registry, the shared log and the installer's
# exit code.
#
# usage: wine-scenarios.sh SCENARIO DLL_FOLDER WORK_FOLDER
#   SCENARIO     tq-actions | cabinet-lifecycle | cabinet-patch | cabinet-missing | windows-rules |
#                dialog
#   DLL_FOLDER   folder of the cross-built DLLs and MoxZatCustomRes.dll
#   WORK_FOLDER  emptied and used for the packages, the prefix and the logs (kept on failure)
# WINE_SCENARIO_KEEP=1 keeps the prefix of a passing run for a look around.
# Exits 77 when wine, msibuild or python3 is missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
# shellcheck source=../../tools/msi/wine-common.sh
source "$source_root/tools/msi/wine-common.sh"

[ $# -eq 3 ] || { echo "usage: $0 SCENARIO DLL_FOLDER WORK_FOLDER" >&2; exit 2; }
scenario=$1 dlls=$2 work=$3
require_tools wine wineboot wineserver msibuild python3 iconv od
# The packages are built for the DLLs' processor and installed in a 64-bit prefix, as on 64-bit
# Windows, where 32-bit custom actions run under WoW64 and their HKLM\Software is Wow6432Node.
architecture=$(dll_architecture "$dlls/moxCabinet.dll")
case "$architecture" in
  x64) machine_software='HKLM\Software' ;;
  x86) machine_software='HKLM\Software\Wow6432Node' ;;
  *) echo "$dlls/moxCabinet.dll is not an x86 or x64 Windows DLL" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# A 64-bit prefix, as 64-bit Windows, whichever loader (32- or 64-bit) Wine starts first.
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
export DISPLAY=""
failures=0
start_cleanup

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

finish() {
  stop_started
  if [ "$failures" -eq 0 ]; then
    [ -n "${WINE_SCENARIO_KEEP:-}" ] || rm -rf "$WINEPREFIX"
    echo "passed: $scenario"
    exit 0
  fi
  echo "$failures check(s) failed; logs and prefix kept in $work"
  exit 1
}

create_prefix() {
  boot_prefix || { fail "wineboot -i failed"; finish; }
  [ "$architecture" == x64 ] || runs_32bit_programs ||
    { stop_started; echo "SKIPPED: this Wine cannot run 32-bit programs (install wine32:i386)"; exit 77; }
}

# Runs msiexec with the given arguments and a verbose log; keeps the log as UTF-8 in STEP.msilog and
# the exit code in $status.
run_installer() {
  local step=$1; shift
  local log="$work/$step.msilog"
  run_bounded "$msiexec_seconds" "$work/$step.out" wine msiexec "$@" /qn /l*v "$(windows_path "$log.raw")"
  status=$?
  wait_for_wine
  read_installer_log "$log"
  echo "-- $step: msiexec $* returned $status"
}

expect_status() { [ "$status" -eq "$1" ] || fail "$2: the installer returned $status, expected $1"; }

expect_file() {  # PATH CONTENT
  if [ ! -f "$1" ]; then fail "missing file ${1#"$work"/}"; return; fi
  cmp -s "$1" "$2" || fail "file ${1#"$work"/} does not hold the content of ${2#"$work"/}"
}

expect_text_file() {  # PATH TEXT
  if [ ! -f "$1" ]; then fail "missing file ${1#"$work"/}"; return; fi
  [ "$(cat "$1")" == "$2" ] || fail "file ${1#"$work"/} holds '$(cat "$1")', expected '$2'"
}

expect_absent() { [ ! -e "$1" ] || fail "${1#"$work"/} should not exist"; }

# The shared log holds the line (exactly, CR LF ended) N times; N defaults to at least once.
expect_log_line() {
  local count
  count=$(grep -cxF -- "$1"$'\r' "$shared_log" 2>/dev/null)
  if [ -n "${2:-}" ]; then
    [ "$count" -eq "$2" ] || fail "wexInstall.log holds '$1' $count time(s), expected $2"
  else
    [ "$count" -gt 0 ] || fail "wexInstall.log lacks the line '$1'"
  fi
}

expect_installer_log() {
  grep -qF -- "$1" "$installer_log" || fail "the installer's log $(basename "$installer_log") lacks '$1'"
}

expect_installer_line() {
  grep -qxF -- "$1" "$installer_log" || fail "the installer's log $(basename "$installer_log") lacks the line '$1'"
}

# A registry key's export without the header line, or nothing when the key does not exist.
export_key() { export_registry_key "$1" | tail -n +2; }

# Compares a key's export with an expected file in which [media] stands for the package's folder.
# The expected files name machine keys as a 64-bit process sees them; a 32-bit one's are below
# Wow6432Node, which the comparison leaves out of the key names.
expect_key() {  # KEY EXPECTED_FILE
  local actual media exported
  actual="$work/$(basename "$2").actual"
  local redirected='[HKEY_LOCAL_MACHINE\Software\Wow6432Node\' native='[HKEY_LOCAL_MACHINE\Software\'
  media=$(windows_path "$work/media")
  exported=$(export_key "$1")
  exported=${exported//"$redirected"/"$native"}
  printf '%s\n' "${exported//"${media//\\/\\\\}"/[media]}" >"$actual"
  diff -u "$2" "$actual" >"$actual.diff" || fail "registry $1 differs from $(basename "$2"):
$(cat "$actual.diff")"
}

build_package() {  # OUT PACKAGE_FOLDER ARGUMENTS...
  local out=$1 package=$2; shift 2
  "$source_root/tools/msi/build-msi.sh" --package "$package" --out "$out" \
    --platform "$(package_platform "$architecture")" "$@" \
    >"$work/build-msi.log" 2>&1 || { cat "$work/build-msi.log"; fail "the package could not be built"; finish; }
}

# shellcheck source=content.sh
source "$here/content.sh"
[ -f "$here/scenario-$scenario.sh" ] || { echo "unknown scenario $scenario" >&2; exit 2; }
# shellcheck source=/dev/null  # each scenario fragment is checked on its own
source "$here/scenario-$scenario.sh"
finish
