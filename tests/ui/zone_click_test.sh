#!/usr/bin/env bash
# The zone editor of the real window under a virtual X server: the
# Detection tab is chosen with a click on its toolbar item, the grid is found
# on the screen by its red cells, and xdotool clicks on one cell switch that
# cell off and on again in the defaults file.
# Usage: zone_click_test.sh VYRASOURCE VYRA_UI_TEST_DEFAULTS. Exit 77: skipped.
set -euo pipefail
app=$1
write_defaults=$2

test_name=zone_click_test
# shellcheck source=tests/ui/xvfb_test_common.sh
source "$(dirname "$0")/xvfb_test_common.sh"
require_tools Xvfb xdpyinfo xdotool import jq python3

# A screen large enough that the window keeps its natural size.
start_xvfb 1920x1200

defaults="$work/config/VyraSource/defaults.json"
mkdir -p "$work/config/VyraSource" "$work/state" "$work/runtime"
chmod 700 "$work/runtime"
"$write_defaults" "$defaults" 1 --skip-notice --zones 4
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
export VYRA_SERVER_HOST_1=127.0.0.3 VYRA_SERVER_HOST_2=127.0.0.4

"$app" >"$work/app.log" 2>&1 &
pids+=($!)

window_id() { xdotool search --onlyvisible --name '^VyraSource Pro Preferences' 2>/dev/null | head -1; }
wait_for "the preferences window" bash -c "[[ -n \"\$(xdotool search --onlyvisible --name '^VyraSource Pro Preferences' 2>/dev/null)\" ]]"
window=$(window_id)
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT

# The bounding box "left top right bottom" of the grid's red cells on the
# screen below the toolbar (whose Stop image is red too); empty when there
# is none.
grid_box() {
  import -window root -depth 8 "rgb:$work/screen.rgb" 2>/dev/null || return 0
  python3 - "$work/screen.rgb" 1920 1200 $((Y + 120)) <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
w, h, top = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
xs, ys = [], []
for y in range(top - top % 2, h, 2):
    row = data[y * w * 3:(y + 1) * w * 3]
    for x in range(0, w, 2):
        r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
        if r > 80 and r > g + 50 and r > b + 50:
            xs.append(x); ys.append(y)
if len(xs) > 100:
    print(min(xs), min(ys), max(xs), max(ys))
PY
}

[[ -z "$(grid_box)" ]] || fail "a grid shows on the Camera tab"
# The Detection item, second in the toolbar under the window's menu bar.
xdotool mousemove $((X + 106)) $((Y + 38)) click 1
box=""
for _ in $(seq 50); do box=$(grid_box); [[ -n "$box" ]] && break; sleep 0.2; done
[[ -n "$box" ]] || fail "no zone grid after choosing the Detection tab"
read -r left top right bottom <<<"$box"
# Cell 6 of the 4 x 4 grid: second row, third column.
cell_x=$((left + (right - left) * 5 / 8))
cell_y=$((top + (bottom - top) * 3 / 8))

disabled() { jq -c '[.Cameras[0].MotionDetectionZoneGrids[]? | select(.GridSize == 4) | .DisabledZones[]]' "$defaults" 2>/dev/null; }
xdotool mousemove "$cell_x" "$cell_y" click 1
wait_for "cell 6 switched off in the defaults file" bash -c "[[ \"\$(jq -c '[.Cameras[0].MotionDetectionZoneGrids[]? | select(.GridSize == 4) | .DisabledZones[]]' '$defaults')\" == '[6]' ]]"
xdotool mousemove "$cell_x" "$cell_y" click 1
wait_for "cell 6 switched on again" bash -c "[[ \"\$(jq -c '[.Cameras[0].MotionDetectionZoneGrids[]? | select(.GridSize == 4) | .DisabledZones[]]' '$defaults')\" == '[]' ]]"
[[ "$(disabled)" == "[]" ]] || fail "unexpected zones $(disabled)"
echo "zone_click_test: 1 passed, 0 failed"
