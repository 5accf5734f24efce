# Shell functions shared by the Wine scenarios (tests/wine/wine-scenarios.sh) and the Wine demo
# (tools/msi/wine-demo.sh), sourced by both. They read the caller's work (its work folder, absolute)
# and WINEPREFIX; wait_for_window also reads installer_pid, the msiexec running in the background.

# Exits with 77, which ctest counts as skipped, when one of the tools is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
  done
}

# Creates the prefix (wineboot's output in wineboot.log) and names its folders: drive_c, and
# shared_log, the actions' wexInstall.log in the user's temporary folder. Returns wineboot's status.
boot_prefix() {
  local status temp_folder
  wine wineboot -i >"$work/wineboot.log" 2>&1
  status=$?
  wineserver -w
  drive_c="$WINEPREFIX/drive_c"
  temp_folder="$drive_c/users/$(id -un)/Temp"
  [ -d "$temp_folder" ] || temp_folder="$drive_c/users/$USER/Temp"
  shared_log="$temp_folder/wexInstall.log"
  return "$status"
}

# Prints x86 or x64, the processor a Windows DLL is built for (the machine field of its PE header),
# or nothing for another file.
dll_architecture() {
  local header_offset machine
  header_offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$header_offset" ] || return 0
  [ "$(od -An -c -j"$header_offset" -N4 "$1" 2>/dev/null | tr -d ' ')" == 'PE\0\0' ] || return 0
  machine=$(od -An -tx2 -j$((header_offset + 4)) -N2 "$1" | tr -d ' ')
  case "$machine" in
    014c) echo x86 ;;
    8664) echo x64 ;;
  esac
}

# The Summary Information platform of a package carrying DLLs of the architecture (x86 or x64).
package_platform() { [ "$1" == x64 ] && echo x64 || echo Intel; }

# Whether Wine starts 32-bit programs in the prefix: not with Debian's wine64 alone, without
# wine32:i386.
runs_32bit_programs() { wine 'C:\windows\syswow64\cmd.exe' /c exit 0 >/dev/null 2>&1; }

# Windows path of a file of the build machine, as the installer sees it through drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Converts the installer's log LOG.raw into LOG, UTF-8 with line feeds, and names it in installer_log.
read_installer_log() {
  # Wine writes the log in UTF-16 or, on some runs, in the code page.
  if tr -d '\000' <"$1.raw" | cmp -s - "$1.raw"; then
    tr -d '\r' <"$1.raw" >"$1"
  else
    iconv -f utf-16le -t utf-8 "$1.raw" | tr -d '\r' >"$1"
  fi
  installer_log="$1"
}

# Prints a registry key's export as UTF-8 text with line feeds, its header line included, or nothing
# when the key does not exist. The key is named in the machine's own (64-bit) view: with wine32
# installed, `wine reg` is the 32-bit reg.exe, whose view of HKLM\Software is Wow6432Node.
export_registry_key() {
  local file="$work/export.reg"
  rm -f "$file"
  wine reg export "$1" "$(windows_path "$file")" /y /reg:64 >/dev/null 2>&1 || return 0
  iconv -f utf-16le -t utf-8 "$file" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//'
}

# Starts a virtual screen and points DISPLAY at it, so that the Wine processes started afterwards
# (the first included) can show the installer's windows; xvfb_pid is its process.
start_virtual_screen() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  until [ -s "$work/display" ]; do sleep 0.2; done
  export DISPLAY=":$(cat "$work/display")"
}

# Waits until a window of the title shows, as long as the installer runs; prints its id.
wait_for_window() {
  local id
  while kill -0 "$installer_pid" 2>/dev/null; do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

press() {  # WINDOW KEY...
  local window=$1 key; shift
  xdotool windowfocus --sync "$window" 2>/dev/null
  for key in "$@"; do xdotool key "$key"; sleep 0.3; done
}

# The whole virtual screen as NAME.png in the work folder, when ImageMagick's import is there.
screenshot() { command -v import >/dev/null && import -window root "$work/$1.png" 2>/dev/null; }
