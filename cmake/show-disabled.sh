#!/usr/bin/env bash
# Prints the disabled test entries of a build folder with their reasons: ctest
# itself shows only "Not Run (Disabled)". The configure step writes them, one
# "<name>: <reason>" a line, to DisabledTests.txt; with none it prints nothing.
#   show-disabled.sh <build folder>
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <build folder>" >&2
  exit 2
fi
list=$1/DisabledTests.txt
[ -s "$list" ] || exit 0
echo "Disabled in $1 (not run), and why:"
sed 's/^/  /' -- "$list"
