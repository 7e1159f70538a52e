# shellcheck shell=bash
# Shared start of the tool's shell checks (tool_test.sh, tool_files_test.sh),
# sourced after `set -u`: the absolute paths of the tool and the sources, a
# fresh work folder that is removed on exit and made current, and the
# counting of checks.
#   source "$(dirname "$0")/tool_common.sh" "$@"
# Sets tool, src, samples and work; defines pass, fail, no_leftovers and
# finish (the summary line and the script's status).

test_name=$(basename "$0" .sh)
tool=${1:?usage: $test_name.sh PATH/TO/bmpline [SOURCE_DIR]}
src=${2:-$(dirname "$0")/..}
# Both paths stay valid after the move into the work folder.
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
src=$(cd "$src" && pwd)
# shellcheck disable=SC2034 # for the scripts that source this
samples=$src/samples
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-$test_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
checks=0
pass() { checks=$((checks + 1)); }
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL: $*" >&2
}

no_leftovers() {  # no_leftovers WHAT: no temporary files next to the outputs
  local left
  left=$(find . -name '*.tmp' | head -1)
  if [[ -z $left ]]; then pass; else fail "$1: leftover $left"; fi
}

finish() {  # the summary line; the status is that of the checks
  echo "$test_name: $checks checks, $failures failed"
  ((failures == 0))
}
