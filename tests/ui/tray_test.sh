#!/usr/bin/env bash
# The tray item under a virtual X server with a real tray host (trayer):
# the icon docks, its menu's items act in the menu's order (About first,
# Start/Stop fourth, Quit last), Start/Stop from the menu starts and stops
# the sources while the window stays hidden, and a second launch raises the
# first copy's window and exits.
# Usage: tray_test.sh VYRASOURCE VYRA_UI_TEST_DEFAULTS. Exit 77: skipped.
set -euo pipefail
app=$1
write_defaults=$2

test_name=tray_test
# shellcheck source=tests/ui/xvfb_test_common.sh
source "$(dirname "$0")/xvfb_test_common.sh"
require_tools Xvfb xdpyinfo trayer xdotool xwininfo ss

start_xvfb 1280x800

trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for "the tray host" bash -c 'xwininfo -root -tree | grep -q "(\"panel\" \"trayer\")"'

mkdir -p "$work/config/VyraSource" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
"$write_defaults" "$work/config/VyraSource/defaults.json" 1 --auto-start --skip-notice
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
# Rendezvous servers nobody answers: the sources run without a server.
export VYRA_SERVER_HOST_1=127.0.0.3 VYRA_SERVER_HOST_2=127.0.0.4

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

icon_line() { xwininfo -root -tree | grep '("vyrasource" "vyrasource")  22x22' | head -1; }
wait_for "the tray icon to dock" bash -c "xwininfo -root -tree | grep -q '(\"vyrasource\" \"vyrasource\")  22x22'"
# "... 22x22+0+0  +1257+1": the absolute position is the last field.
read -r icon_x icon_y < <(icon_line | awk '{print $NF}' | tr '+' ' ')
click_icon() { xdotool mousemove $((icon_x + 11)) $((icon_y + 11)) click 1; sleep 0.5; }
# Opens the menu and chooses its item at position (separators skipped).
choose() {
  click_icon
  local keys=()
  for _ in $(seq "$1"); do keys+=(Down); done
  xdotool key "${keys[@]}" Return
}

window_shown() { xdotool search --onlyvisible --name '^VyraSource Pro Preferences' >/dev/null 2>&1; }
sources_running() { ss -uanp | grep -q "pid=$app_pid,"; }
sources_stopped() { ! sources_running; }

# Auto-start: the sources run, the window stays hidden.
wait_for "the auto-started sources" sources_running
window_shown && fail "the window was shown at an auto-start"

choose 4  # Stop
wait_for "the sources to stop" sources_stopped
choose 4  # Start
wait_for "the sources to start from the menu" sources_running
window_shown && fail "starting from the menu showed the window"

choose 1  # About
wait_for "the About panel" bash -c "xdotool search --onlyvisible --name '^About VyraSource Pro\$' >/dev/null"

# A second launch raises the first window and exits.
"$app" >"$work/second.log" 2>&1 || fail "the second launch exited with $?"
wait_for "the window raised by the second launch" window_shown
kill -0 "$app_pid" || fail "the first copy ended"

choose 5  # Quit
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "quit while running did not end the program"
wait "$app_pid" || fail "quit while running exited with $?"
echo "tray_test: 1 passed, 0 failed"
