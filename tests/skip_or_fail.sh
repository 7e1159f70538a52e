#!/bin/sh
# Stands in for a check whose tool is missing: "skipped" (exit 77, which the
# tests mark as skipped), but a failure under CI=true, where every tool is
# installed.
#   tests/skip_or_fail.sh WHAT IS MISSING
echo "skipped: $*"
if [ "${CI:-}" = true ]; then
  echo "CI=true: a missing tool is a failure" >&2
  exit 1
fi
exit 77
