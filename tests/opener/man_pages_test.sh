#!/bin/bash
# The manual pages the tools print (--help=man) and the build installs: one
# for each installed program, and none that man(1) warns about.
#
#   man_pages_test.sh MAN_DIR PROGRAM...
set -euo pipefail
dir=$1
shift
if ! command -v man >/dev/null; then
  echo "skipped: no man (Debian's man-db)"
  exit 77
fi
status=0
for program in "$@"; do
  page=$dir/$program.1
  if [[ ! -s $page ]]; then
    echo "man_pages_test: no page for $program"
    status=1
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings=all -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
  if [[ -n $warnings ]]; then
    echo "man_pages_test: $page: $warnings"
    status=1
  fi
  text=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS"; do
    grep -q "^$section" <<<"$text" || { echo "man_pages_test: $page has no $section"; status=1; }
  done
done
exit $status
