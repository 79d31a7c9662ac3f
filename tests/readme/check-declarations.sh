#!/usr/bin/env bash
# Every `<!-- declarations: X -->` block of the README is copied from header X:
# each of its lines, blanks at the start aside, is a line of X, in X's order.
# Lines that only frame the excerpt (`struct ... {`, `};`, `...` and comments)
# are not compared.
#   check-declarations.sh <source folder>
set -euo pipefail
root=$1
readme=$root/README.md
mapfile -t headers < <("$root/cmake/readme-block.sh" "$readme" list declarations)
if [ ${#headers[@]} -eq 0 ]; then
  echo "check-declarations: no <!-- declarations: ... --> block in $readme" >&2
  exit 1
fi
status=0
for header in "${headers[@]}"; do
  if [ ! -f "$root/$header" ]; then
    echo "check-declarations: the README quotes $header, which does not exist" >&2
    status=1
    continue
  fi
  # Both sides without leading blanks; the block's lines must be found in the
  # header one after another.
  if ! "$root/cmake/readme-block.sh" "$readme" declarations "$header" | awk -v header="$root/$header" '
      BEGIN {
        n = 0
        while ((getline line < header) > 0) { sub(/^[ \t]+/, "", line); lines[++n] = line }
        at = 0
      }
      {
        text = $0
        sub(/^[ \t]+/, "", text)
        if (text == "" || text ~ /^struct .*\{$/ || text == "};" || text == "..." || text ~ /^\/\//) next
        found = 0
        for (i = at + 1; i <= n; ++i) if (lines[i] == text) { found = i; break }
        if (!found) { print "check-declarations: not in the header (or out of its order): " text > "/dev/stderr"; bad = 1; exit }
        at = found
        ++compared
      }
      END { if (!bad && compared == 0) { print "check-declarations: the block compares nothing" > "/dev/stderr"; bad = 1 } exit bad }'; then
    echo "check-declarations: the README's declarations of $header differ from it" >&2
    status=1
  else
    echo "check-declarations: $header matches"
  fi
done
exit $status
