#!/usr/bin/env bash
# Runs the demo for a few seconds in a scratch working folder, where the
# library writes its log file, and fails unless it ends with the final line,
# records of both levels arrived and m2409's latest level-1 quote and level-2
# best price were printed.
#   run-demo.sh <trading_demo> <config.ini> <scratch folder> [seconds]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 <trading_demo> <config.ini> <scratch folder> [seconds]" >&2
  exit 2
fi
demo=$(realpath -e -- "$1")
config=$(realpath -e -- "$2")
scratch=$3
seconds=${4:-3}
case "$scratch" in
  ""|"/"|".") echo "run-demo: refusing scratch folder '$scratch'" >&2; exit 2 ;;
esac

root=$(realpath -e -- "$(dirname "$0")/../..")
rm -rf -- "$scratch"
mkdir -p -- "$scratch"
cd -- "$scratch"
touch started  # the contract index file the demo writes is newer

# A hung start-up (no snapshot) is ended by SIGINT, which the program answers
# with a failed QuilStart; SIGKILL follows if even that does not end it.
status=0
timeout --signal=INT --kill-after=5 $((seconds + 20)) \
  "$demo" "$config" --seconds "$seconds" --info m2409 --info m2409-C-3000 2>&1 | tee output.txt \
  || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-demo: the demo failed (exit status $status); its output is in $PWD/output.txt" >&2
  exit 1
fi
if ! grep -Eq '^records: L1=[1-9][0-9]* L2=[1-9][0-9]* events=[0-9]+$' output.txt; then
  echo "run-demo: no final line with records of both levels; output in $PWD/output.txt" >&2
  exit 1
fi
for heading in 'latest level-1 quote of m2409:' 'latest level-2 contract best price of m2409:'; do
  if ! grep -A1 -xF -- "$heading" output.txt | grep -q '^  contract_\|^  send_time '; then
    echo "run-demo: no '$heading' with its fields; output in $PWD/output.txt" >&2
    exit 1
  fi
done

# The README's excerpt of the contract index file: each line but "..." is a
# line of the file this run wrote.
index=$(find /tmp -maxdepth 1 -name '.dce_*' -type f -newer started -print | head -n 1)
if [ -z "$index" ]; then
  echo "run-demo: no contract index file was written in /tmp" >&2
  exit 1
fi
excerpt=$("$root/cmake/readme-block.sh" "$root/README.md" lines "index file of make demo")
while IFS= read -r line; do
  [ "$line" = "..." ] && continue
  if ! grep -qxF -- "$line" "$index"; then
    echo "run-demo: the README's index-file line '$line' is not in $index" >&2
    exit 1
  fi
done <<< "$excerpt"
