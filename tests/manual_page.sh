#!/usr/bin/env bash
# The manual page keeps up with the tool: every command and option that
# `bmpline --help` and each command's --help name appears in docs/bmpline.1,
# and groff formats the page without a warning.
#   tests/manual_page.sh BMPLINE SOURCE_DIR
set -uo pipefail
tool=$1 page=$2/docs/bmpline.1
failed=0
# The page as plain words: roff's escaped minus signs become plain ones.
text=$(sed 's/\\-/-/g' "$page")

help=$("$tool" --help)
for c in info convert export import; do
  help+=$'\n'$("$tool" "$c" --help)
  if ! grep -q "^\.SS \"$c " <<<"$text"; then
    echo "FAIL: the manual page has no section for '$c'" >&2
    failed=1
  fi
done
for opt in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  if ! grep -q -- "$opt" <<<"$text"; then
    echo "FAIL: the tool's help names $opt, the manual page does not" >&2
    failed=1
  fi
done

if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [[ -n $warnings ]]; then
    echo "FAIL: groff warns about the manual page:" >&2
    echo "$warnings" >&2
    failed=1
  fi
else
  echo "skipped: formatting the manual page needs groff (Debian: groff-base)"
  [[ "${CI:-}" != true ]] || failed=1
fi
((failed == 0)) && echo "manual_page: every command and option of the tool's help is in the page"
exit $failed
