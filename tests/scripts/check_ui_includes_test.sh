#!/usr/bin/env bash
# The include check of the window: passes on app/ and Qt includes, fails on
# a planted include of a lower layer (quoted or angled) and on a bare quoted
# header.
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect <pass|fail> <name> <line...>
  local want=$1 name=$2; shift 2
  rm -rf "$work/ui" && mkdir -p "$work/ui"
  printf '%s\n' "$@" > "$work/ui/View.cpp"
  if "$check" "$work/ui" >/dev/null 2>&1; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then
    echo "FAILED: $name: expected $want, got $got"; failures=$((failures + 1))
  fi
}
expect pass "app and Qt" '#include "app/PreferencesModel.h"' '#include "ui/View.h"' '#include <QWidget>' '#include <vector>' '#include "View.moc"'
expect fail "a lower layer" '#include "app/PreferencesModel.h"' '#include "core/CameraSettings.h"'
expect fail "an indented include" '  #  include "net/MacConnection.h"'
expect fail "an angled include of ours" '#include <media/FrameHub.h>'
expect fail "a bare quoted header" '#include "FrameHub.h"'
expect fail "test support" '#include "support/TestFolders.h"'
# The real tree passes.
"$check" >/dev/null || { echo "FAILED: the tree's own src/ui"; failures=$((failures + 1)); }
if [[ $failures -eq 0 ]]; then echo "6 passed, 0 failed"; exit 0; fi
exit 1
