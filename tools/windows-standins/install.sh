#!/usr/bin/env bash
# install.sh <wine prefix> <built folder> [client folder]: puts the stand-ins where a client
# in that prefix finds them before Wine's own. Wine runs its builtin for any program in
# system32 unless the program is overridden to native, so the last line printed is the
# WINEDLLOVERRIDES value to export (join it to one of your own with ';').
set -euo pipefail
prefix=${1:?usage: install.sh <wine prefix> <built folder> [client folder]}
built=${2:?usage: install.sh <wine prefix> <built folder> [client folder]}
client=${3:-}
system32="$prefix/drive_c/windows/system32"
[[ -d $system32 ]] || { echo "install.sh: no $system32 (make the prefix with wineboot first)" >&2; exit 1; }

overridden=(tasklist net fsutil reg taskkill)
for name in "${overridden[@]}"; do
  install -m 755 "$built/$name.exe" "$system32/$name.exe"
done
# Wine's powershell is a stub on PATH, outside system32: a native file there wins as it is.
install -m 755 -D "$built/powershell.exe" "$system32/WindowsPowerShell/v1.0/powershell.exe"
# system32's explorer must stay Wine's (it runs the desktop); only the client's own folder
# (and its working folder) come before system32 in the search.
if [[ -n $client ]]; then
  install -m 755 "$built/explorer.exe" "$client/explorer.exe"
else
  echo "install.sh: no client folder given, so explorer stays Wine's" >&2
fi
(IFS=,; echo "${overridden[*]/%/.exe}=n")
