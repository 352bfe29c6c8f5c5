#!/usr/bin/env bash
# The Windows client under Wine against the devstack, as a user would start it:
#   1. the login page paints (screenshot kept, checked against the page's colours);
#   2. sign-in with the demo account by keyboard and mouse; the three demo
#      servers show live figures (the client's own log lines);
#   3. the kept session comes back on a second run after close;
#   4. a second start while the first runs exits 0 and raises the first window;
#   5. the installation key is sealed with DPAPI and read back on the next start;
#   6. the folder panel maps a drive with the Windows commands and the mapping
#      is removed at close;
#   7. nothing of ours runs after close, and the log lines reached the log store.
# Windows programs Wine lacks or only stubs (tasklist, powershell, net, fsutil,
# explorer) are answered by the stand-ins of tools/windows-standins, which
# record their arguments. Usage: smoke.sh [deploy folder]; the screenshots and
# logs stay in build-windows/smoke/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
native=${VARNOK_BUILD_DIR:-build}
out=$root/${VARNOK_WINDOWS_BUILD_DIR:-build-windows}/smoke
export PATH=/usr/lib/wine:$PATH

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
command -v xwd >/dev/null || need+=(x11-apps)
[[ -x /usr/lib/wine/wine64 ]] || need+=(wine64)
if ((${#need[@]})); then
  echo "smoke.sh: installing ${need[*]}" >&2
  sudo=; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

deploy=${1:-}
if [[ -z "$deploy" ]]; then
  built=0
  deploy=$(scripts/windows/build.sh | tail -n 1) || built=$?
  # 3: the client compiled but not linked (modules without source here); the rest still runs.
  (( built == 0 || built == 3 )) || exit 1
fi
cmake --build "$native" --target varnok-devstack varnok_desk >/dev/null

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/varnok-smoke.XXXXXX)
export HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  VARNOK_STANDIN_LOG=$work/standins.log
mkdir -p "$HOME"

pids=()
xvfb_pid=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  cp "$VARNOK_STANDIN_LOG" "$work"/devstack/devstack.log "$out/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "smoke: PASS $*"; }
fail() { echo "smoke: FAIL $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }
since() { echo "$1" | awk -v s="$(now)" '{ printf "%.1f", s - $1 }'; }
# wait_for <seconds> <command...>: true once the command is
wait_for() {
  local until=$(( $(date +%s) + $1 )); shift
  while ! "$@" >/dev/null 2>&1; do
    (( $(date +%s) < until )) || return 1
    sleep 0.2
  done
}

# A display of our own.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 number <&"$fd" || { echo "smoke: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number

shot() { xwd -root -silent >"$work/$1.xwd" && python3 scripts/windows/shot.py "$work/$1.xwd" "$out/$1.png"; }

# The devstack, natively, as run.sh starts it.
mkdir -p "$work/devstack"
"$native/bin/varnok-devstack" --state "$work/devstack" --config-out "$work/devstack/client-settings.ini" --reset \
  >"$work/devstack/devstack.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q '^devstack ready ' "$work/devstack/devstack.log" || { cat "$work/devstack/devstack.log"; exit 1; }
settings=$work/devstack/client-settings.ini
control=$(sed -n 's/^devstackControlUrl=//p' "$settings")
email=$(sed -n 's/^devstackDemoEmail=//p' "$settings")
password=$(sed -n 's/^devstackDemoPassword=//p' "$settings")
logs() { curl -s "$control/logs"; }

# A fresh Wine prefix with the stand-ins, and SSHFS-Win as installed for the drive check.
start=$(now)
wine64 wineboot -i >/dev/null 2>&1
echo "smoke: fresh Wine prefix in $(since "$start") s"
tools/windows-standins/build.sh "$work/standins" >/dev/null
# A copy of the deploy folder, so that the stand-in explorer can go beside the
# client (Wine's own runs the desktop) without entering what is shipped.
cp -r "$deploy" "$work/app"
deploy=$work/app
overrides=$(tools/windows-standins/install.sh "$WINEPREFIX" "$work/standins" "$deploy" | tail -n 1)
[[ -n "$overrides" ]] && export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$overrides"
wine64 reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\SSHFS-Win' /v DisplayName /d SSHFS-Win /f >/dev/null 2>&1
export VARNOK_CONFIG
VARNOK_CONFIG=$(wine64 winepath -w "$settings" 2>/dev/null | tr -d '\r')

# The OS layer's Windows forms that need no peer (DPAPI, DbgHelp, DLLs from the
# program's folder, the socket wake-up), on this prefix.
if check=$(wine64 "$deploy/varnok-windows-check.exe" 2>/dev/null | tr -d '\r'); then
  pass "0 Windows OS layer: $(grep -c '^PASS' <<<"$check") checks"
else
  fail "0 Windows OS layer: $(grep '^FAIL' <<<"$check" | paste -sd ';' -)"
fi
sed 's/^/smoke:   /' <<<"$check"

# The agent stand-in for Windows: a key from the coordination server, then the
# overlay-only server's portal through the port it forwards.
agent_key=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"namespace":"smoke"}' http://127.0.0.2:8080/preauth/issue |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["key"])')
wine64 "$deploy/varnok-net.exe" -key "$agent_key" -name smoke-agent -localPorts 18080 -remotePorts 8000 \
  -servers 127.0.0.21 -ctrUrl http://127.0.0.2:8080 >"$out/agent.out" 2>&1 &
pids+=($!)
portal() { [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 3 http://127.0.0.1:18080/) != 000 ]]; }
if wait_for 60 portal; then
  pass "0 agent stand-in under Wine: 127.0.0.1:18080 reaches the overlay-only server's portal (HTTP $(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:18080/))"
else
  fail "0 agent stand-in under Wine: $(tr -d '\r' <"$out/agent.out" | paste -sd ';' -)"
fi
kill "${pids[-1]}" 2>/dev/null || true
if [[ ! -f "$deploy/varnok_desk.exe" ]]; then
  echo "smoke: varnok_desk.exe is not built for Windows on this machine (see build.sh): checks 1 to 7 not run"
  echo "smoke: $failures check(s) failed"
  exit $(( failures > 0 ))
fi

client() { # client <log name>: the Windows client in the background
  wine64 "$deploy/varnok_desk.exe" >"$out/$1.out" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
}
# The main window (1100 x 720, centred); its origin for clicks at places of its layout.
window() { xdotool search --onlyvisible --name '^varnok_desk$' 2>/dev/null | head -n 1; }
origin() {
  local w; w=$(window); [[ -n "$w" ]] || return 1
  eval "$(xdotool getwindowgeometry --shell "$w")"
  echo "$X $Y"
}
at() { # at <x> <y> within the window: click there
  local o; o=($(origin))
  xdotool mousemove --sync $((o[0] + $1)) $((o[1] + $2)) click 1
}
share() { # share <colour> <tolerance> <x> <y> <w> <h> (window coordinates) <at least>: of the last probe
  local v; v=$(python3 scripts/windows/shot.py --share "$work/probe.xwd" "$1" "$2" $((o[0] + $3)) $((o[1] + $4)) "$5" "$6")
  awk -v v="$v" -v m="$7" 'BEGIN { exit !(v >= m) }'
}
login_page() { # the login page is painted: its dark blue background, the white card, the accent button
  local o; o=($(origin)) || return 1
  xwd -root -silent >"$work/probe.xwd" || return 1
  share 0C2850 40 20 20 280 600 0.5 && share FFFFFF 8 430 190 520 300 0.5 && share 0A84FF 12 880 515 100 25 0.6
}
close_window() { # as a user does: Alt+F4 on the window; waits for the client to end
  local w; w=$(window)
  [[ -n "$w" ]] && xdotool windowfocus --sync "$w" key --clearmodifiers alt+F4
  wait_for 30 bash -c "! kill -0 $client_pid"
}
ours_running() { # processes of this prefix running our programs
  ps -eo pid=,args= | grep -E 'varnok_desk\.exe|varnok-net\.exe' | grep -v grep || true
}
lines() { logs | python3 -c 'import json,sys; [print(e["line"]) for e in json.load(sys.stdin)]' 2>/dev/null; }
count() { lines | grep -c -- "$1" || true; }
keyfile() { find "$HOME" "$WINEPREFIX/drive_c/users" -name varnok_desk.key 2>/dev/null | head -n 1; }

# --- natively, for the comparison of start times (same display, same devstack) ---
start=$(now)
VARNOK_CONFIG=$settings HOME=$work/native-home "$native/bin/varnok_desk" >"$out/native.out" 2>&1 &
native_pid=$!
native_time="(no login page)"
if wait_for 60 login_page; then native_time=$(since "$start"); fi
kill "$native_pid" 2>/dev/null || true
wait "$native_pid" 2>/dev/null || true
echo "smoke: native login page painted in $native_time s"
sleep 1
curl -s -X DELETE "$control/logs" >/dev/null

# --- 1. the login page ---
start=$(now)
client first
if wait_for 120 login_page; then
  login_time=$(since "$start")
  shot 1-login
  pass "1 login page painted in $login_time s under Wine (natively $native_time s): $out/1-login.png"
else
  shot 1-login || true
  fail "1 no login page within 120 s ($out/1-login.png)"
fi

# --- 2. sign-in: the mouse into the e-mail field, keys, the mouse on the button ---
at 752 403
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 15 "$email"
xdotool key Tab
xdotool type --delay 15 "$password"
shot 2-filled
at 931 528
servers_live() { (( $(lines | grep -o 'live figures from [a-z-]*' | sort -u | wc -l) >= 3 )); }
if wait_for 120 servers_live; then
  sleep 2
  shot 2-servers
  pass "2 signed in; $(lines | grep -o 'live figures from [a-z-]* ([^)]*): cpu [0-9]* %' | sort -u -k4,4 | paste -sd ';' -)"
else
  shot 2-servers || true
  fail "2 no live figures from three servers within 120 s ($out/2-servers.png)"
fi
key_first=$(cat "$(keyfile)" 2>/dev/null || true)

# --- 6. (first part) the folder panel's "my documents": a drive mapped ---
at 628 643
mapped() { grep -q '^net use [A-Z]: ' "$VARNOK_STANDIN_LOG"; }
wait_for 30 mapped || true
shot 6-mapped

close_window || true
sleep 2
unmapped() { grep -q '^net use /delete [A-Z]: /Y' "$VARNOK_STANDIN_LOG"; }
wait_for 15 unmapped || true
if mapped && unmapped && [[ -z "$(grep -o '^net use [A-Z]: .*' "$VARNOK_STANDIN_LOG" | grep -v '<password>' | grep '/user:' || true)" ]]; then
  pass "6 drive mapped and removed at close: $(grep -E '^(fsutil|net|reg|explorer)' "$VARNOK_STANDIN_LOG" | paste -sd '|' - | sed 's/|/ | /g')"
else
  fail "6 drive mapping: $(grep -E '^(fsutil|net|explorer)' "$VARNOK_STANDIN_LOG" | paste -sd '|' - || echo 'no command recorded')"
fi

# --- 3. the kept session on a second run; 5. the key read back ---
client second
restored() { (( $(count 'live figures from') > 3 )) && ! login_page; }
if wait_for 120 restored && [[ $(count 'login succeeded with persistence') -ge 1 ]]; then
  shot 3-restored
  pass "3 kept session restored on the second run ($out/3-restored.png)"
else
  shot 3-restored || true
  fail "3 the second run did not come back signed in ($out/3-restored.png)"
fi
key_second=$(cat "$(keyfile)" 2>/dev/null || true)
if grep -q '"by": *"dpapi"' <<<"$key_first" && [[ "$key_first" == "$key_second" ]] \
   && [[ $(count 'installation key made, kept by dpapi') -eq 1 ]]; then
  pass "5 installation key sealed by DPAPI ($(keyfile | sed "s|$work|<smoke>|")), the same on the second start"
else
  fail "5 installation key: first ${key_first:0:60}, second ${key_second:0:60}"
fi

# --- 4. a second start while the first runs ---
set +e
timeout 60 wine64 "$deploy/varnok_desk.exe" >"$out/third.out" 2>&1
third=$?
set -e
if [[ $third -eq 0 ]] && grep -q '^tasklist /FI "PID eq ' "$VARNOK_STANDIN_LOG" && grep -q '^powershell.*raised' "$VARNOK_STANDIN_LOG"; then
  pass "4 second start exited 0 and raised the first window ($(grep '^powershell.*raised' "$VARNOK_STANDIN_LOG" | tail -n 1 | grep -o 'raised.*'))"
else
  fail "4 second start: exit $third; $(grep -E '^(tasklist|powershell)' "$VARNOK_STANDIN_LOG" | cut -c1-120 | paste -sd '|' -)"
fi

# --- 7. close: nothing of ours left, the log lines in the log store ---
close_window || true
sleep 3
left=$(ours_running)
if [[ -z "$left" ]] && [[ $(count 'varnok_desk started') -ge 2 ]]; then
  pass "7 closed with nothing of ours running; $(lines | wc -l) log lines in the log store"
else
  fail "7 after close: running: ${left:-nothing}; 'varnok_desk started' lines: $(count 'varnok_desk started')"
fi
lines >"$out/log-store.txt"
echo "smoke: deploy folder $(du -sh "$deploy" | cut -f1)"

echo "smoke: $failures check(s) failed"
exit $(( failures > 0 ))
