#!/usr/bin/env bash
# Runs the README's install and consumer commands (the block marked
# `<!-- commands: consumer -->`) word for word with bash -e in a fresh clone of
# this repository, and checks what the consumer printed. HOME is a scratch
# folder, so the $HOME/quil prefix they install into goes away afterwards.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
git clone -q -- "$repo" "$scratch/clone"
"$scratch/clone/cmake/readme-block.sh" "$scratch/clone/README.md" commands consumer > "$scratch/commands.sh"
echo "README commands, run in a fresh clone:"
sed 's/^/  /' -- "$scratch/commands.sh"
(cd "$scratch/clone" && HOME=$scratch bash -e "$scratch/commands.sh") 2>&1 | tee "$scratch/output.txt"
for line in 'event: no snapshot yet, still waiting' 'QuilStart returned -2; L1 quotes 0, L2 best prices 0, latest []' 'exit status 1'; do
  if ! grep -qxF -- "$line" "$scratch/output.txt"; then
    echo "readme-commands: the consumer did not print '$line'" >&2
    exit 1
  fi
done
echo "readme-commands: installed into \$HOME/quil, built and ran the consumer as the README says"
