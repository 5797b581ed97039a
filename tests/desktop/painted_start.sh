#!/usr/bin/env bash
# The program's first start shows its main window, and the window a user
# sees carries the painted page from its first frame on: start_probe reports
# when the window became visible (mapped and not transparent), when it showed
# a page, and what it showed when first seen visible. The speech
# library is not among the libraries loaded with the program.
# Usage: painted_start.sh PROBE PROGRAM   (skips, exit 77, outside tests/desktop/session.sh)
set -uo pipefail

probe=$1 program=$2
if [[ -z ${PARLOWEN_DESKTOP_SESSION:-} ]]; then
  echo "skipped: needs tests/desktop/session.sh"
  exit 77
fi
work=$(mktemp -d /tmp/parlowen-painted.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The speech library is loaded by the threads that load models, not with the program.
if readelf -d "$program" | grep -E 'NEEDED.*(sherpa|onnxruntime)'; then
  echo "FAIL: the program links the speech library, which then loads at every start" >&2
  exit 1
fi
line=$(XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config "$probe" "$program" 0 2>"$work/probe.err")
echo "$line"
figure() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" <<<"$line"; }
if [[ $(figure mapped_ms) == -1 ]]; then
  echo "FAIL: the main window never became visible" >&2
  exit 1
fi
if [[ $(figure painted_ms) == -1 ]]; then
  echo "FAIL: the visible main window never showed the page" >&2
  exit 1
fi
if [[ $(sed -n 's/.*first_frame=\([a-z]*\).*/\1/p' <<<"$line") != page ]]; then
  echo "FAIL: the main window was visible before it showed the page" >&2
  exit 1
fi
echo "1 passed, 0 failed"
