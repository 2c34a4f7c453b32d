# Sourced by the window's tests under a virtual X server (tray_test.sh,
# zone_click_test.sh): the tool check (exit 77 skips), a work folder and
# the processes started, both cleaned up at exit, fail and wait_for, and
# start_xvfb. Set test_name before sourcing; the tools checked are the
# arguments of require_tools.
work=$(mktemp -d "/tmp/vyra-$test_name.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

require_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$test_name: skipped: $tool is not installed (scripts/setup installs it)"
      exit 77
    fi
  done
}

fail() {
  echo "$test_name: FAIL: $*" >&2
  for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done >&2
  exit 1
}

# Polls a condition up to 30 s (tests poll the outside world, never the code).
wait_for() {
  local what=$1; shift
  for _ in $(seq 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# start_xvfb WIDTHxHEIGHT: a virtual X server of that screen size as DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for "the X server" test -s "$work/display"
  export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
  # The number can come a moment before the server answers its first client.
  wait_for "the X server to answer" sh -c 'xdpyinfo >/dev/null 2>&1'
}
