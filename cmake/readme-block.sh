#!/usr/bin/env bash
# Prints a marked fenced block of a Markdown file: the lines between the fence
# that directly follows the marker line `<!-- <kind>: <name> -->` and the next
# line that is exactly three backticks. With `list <kind>`, prints the name of
# every marker of that kind, one a line.
#   readme-block.sh <README> file <path>       a copy of the file <path>
#   readme-block.sh <README> commands <name>   shell commands to run
#   readme-block.sh <README> list <kind>
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 <README> file|commands <name> | list <kind>" >&2
  exit 2
fi
readme=$1
if [ "$2" = list ]; then
  sed -n "s/^<!-- $3: \(.*\) -->\$/\1/p" -- "$readme"
  exit 0
fi
marker="<!-- $2: $3 -->"
# state 0: looking for the marker, 1: the fence must follow, 2: in the block
awk -v marker="$marker" '
  state == 0 && $0 == marker { state = 1; found = 1; next }
  state == 1 { if ($0 ~ /^```/) { state = 2; next } bad = "no fence right after the marker"; exit }
  state == 2 && $0 == "```" { closed = 1; exit }
  state == 2 { print }
  END {
    if (!found) bad = "no marker line"
    else if (bad == "" && !closed) bad = "the block is not closed"
    if (bad != "") { print "readme-block: " marker ": " bad > "/dev/stderr"; exit 1 }
  }' "$readme"
