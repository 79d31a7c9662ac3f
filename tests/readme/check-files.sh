#!/usr/bin/env bash
# Every `<!-- file: X -->` block of the README is file X byte for byte, so the
# code the README shows is the code that is built and tested.
#   check-files.sh <source folder>
set -euo pipefail
root=$1
readme=$root/README.md
mapfile -t files < <("$root/cmake/readme-block.sh" "$readme" list file)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-files: no <!-- file: ... --> block in $readme" >&2
  exit 1
fi
scratch=$(mktemp)
trap 'rm -f -- "$scratch"' EXIT
status=0
for file in "${files[@]}"; do
  "$root/cmake/readme-block.sh" "$readme" file "$file" > "$scratch"
  if [ ! -f "$root/$file" ]; then
    echo "check-files: the README shows $file, which does not exist" >&2
    status=1
  elif ! cmp -s -- "$scratch" "$root/$file"; then
    echo "check-files: the README's copy of $file differs from the file:" >&2
    diff -u --label "README.md: $file" --label "$file" -- "$scratch" "$root/$file" >&2 || true
    status=1
  else
    echo "check-files: $file matches"
  fi
done
exit $status
