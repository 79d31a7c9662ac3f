#!/usr/bin/env bash
# Runs examples/consumer/ with no exchange feeding the simulated card: the
# manager's QuilStart waits for the snapshot and reports each timeout. Once
# the first timeout event is printed, SIGINT ends the wait; the consumer must
# then report QuilStart's -2 with no records and exit 1.
#   run-consumer.sh <consumer> <config.ini> <scratch folder> <seconds to wait for the event>
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: $0 <consumer> <config.ini> <scratch folder> <seconds>" >&2
  exit 2
fi
consumer=$(realpath -e -- "$1")
config=$(realpath -e -- "$2")
scratch=$3
limit=$4
rm -rf -- "$scratch"
mkdir -p -- "$scratch"
cd -- "$scratch"

"$consumer" "$config" > output.txt 2>&1 &
pid=$!
event='event: no snapshot yet, still waiting'
for ((waited = 0; waited < limit * 10; ++waited)); do
  grep -qxF -- "$event" output.txt && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?

fail() {
  echo "run-consumer: $1; output in $PWD/output.txt:" >&2
  cat output.txt >&2
  exit 1
}
grep -qxF -- "$event" output.txt || fail "no '$event' line within $limit s"
grep -qxF -- 'QuilStart returned -2; L1 quotes 0, L2 best prices 0, latest []' output.txt || fail "no line 'QuilStart returned -2; L1 quotes 0, L2 best prices 0, latest []'"
grep -qE -- 'received signal 2' output.txt || fail "the library did not report SIGINT"
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "run-consumer: waited for the snapshot, reported the timeout, ended by SIGINT with QuilStart -2"
