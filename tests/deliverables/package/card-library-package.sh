#!/usr/bin/env bash
# `make install CARD_LIBRARY=` against stand-ins of the card vendor's
# libenyx_hw.so, kept in a folder outside the build and the prefixes:
#   - a CARD_LIBRARY that is not an absolute path of a file is refused before
#     anything is built or installed;
#   - the package holds no card library, its libQuilDceMdApi.so needs
#     libenyx_hw.so and finds it through its run path, and examples/consumer/
#     and a program of each deliverable build against it with find_package
#     alone and run;
#   - the package says which file is gone, and QuilDceMdApi_CARD_LIBRARY
#     names the file where the host keeps it instead.
# The first stand-in has a soname and is named directly; the second has none
# and is named through a symbolic link, as vendors' versioned files are.
#   card-library-package.sh <make> <project> <work folder> <stand-in> <stand-in without soname> <event wait s>
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 <make> <project> <work folder> <stand-in> <stand-in without soname> <seconds>" >&2
  exit 2
fi
make_program=$1
project=$(realpath -e -- "$2")
work=$3
event_wait=$6
here=$(cd "$(dirname "$0")" && pwd)

rm -rf -- "$work"
mkdir -p -- "$work"
work=$(realpath -e -- "$work")
vendor=$(mktemp -d "${TMPDIR:-/tmp}/quil-card-library.XXXXXX")
trap 'rm -rf -- "$vendor"' EXIT
mkdir -- "$vendor/a" "$vendor/b" "$vendor/odd"
cp -- "$4" "$vendor/a/libenyx_hw.so"
cp -- "$5" "$vendor/b/libenyx_hw.so.1.0"
ln -s libenyx_hw.so.1.0 "$vendor/b/libenyx_hw.so"
ln -s missing.so "$vendor/dangling.so"
cp -- "$4" "$vendor/odd/lib:enyx_hw.so"

fail() {
  echo "card-library-package: $*" >&2
  exit 1
}

# The Makefile's install with both build folders inside the work folder, so
# that nothing lands in the source tree; the outer make's job server is not
# passed on.
make_install() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL "$make_program" --no-print-directory -C "$project" install \
    INSTALL_BUILD="$work/build-install" CARD_INSTALL_BUILD="$work/build-install-card" JOBS=2 "$@"
}

# ---- Refused, each with a line that names the value ------------------------
refusals=(
  "libenyx_hw.so|needs CARD_LIBRARY as an absolute path, not 'libenyx_hw.so'"
  "$vendor/none/libenyx_hw.so|make install: CARD_LIBRARY '$vendor/none/libenyx_hw.so' is not a file"
  "$vendor/a|make install: CARD_LIBRARY '$vendor/a' is not a file"
  "$vendor/dangling.so|make install: CARD_LIBRARY '$vendor/dangling.so' is not a file"
  # Past make's checks, refused by the configuration: a run path would split it.
  "$vendor/odd/lib:enyx_hw.so|QUIL_CARD_LIBRARY '$vendor/odd/lib:enyx_hw.so' is neither a target"
)
for refusal in "${refusals[@]}"; do
  value=${refusal%%|*}
  expected=${refusal#*|}
  if make_install PREFIX="$work/refused" CARD_LIBRARY="$value" > "$work/refused.txt" 2>&1; then
    fail "CARD_LIBRARY=$value was accepted"
  fi
  # cmake wraps its messages over lines.
  tr -s ' \n' ' ' < "$work/refused.txt" | grep -qF -- "$expected" ||
    fail "CARD_LIBRARY=$value: no line '$expected' in: $(cat "$work/refused.txt")"
  [ ! -e "$work/refused" ] || fail "CARD_LIBRARY=$value: the prefix was made"
  [ ! -e "$work/build-install" ] || fail "CARD_LIBRARY=$value: the simulated card's install build was used"
  if [ -e "$work/build-install-card/build.ninja" ]; then
    fail "CARD_LIBRARY=$value: the install build was configured"
  fi
done
echo "card-library-package: refused ${#refusals[@]} CARD_LIBRARY values before building"

# ---- A package for the card's library ---------------------------------------
# readelf's dynamic entries of a kind, one a line: NEEDED or RUNPATH.
dynamic() {
  readelf -d -- "$1" | sed -n "s/.*(\($2\)).*\[\(.*\)\]\$/\2/p"
}

check_package() {
  local prefix=$1 card_dir=$2 library=$1/lib/libQuilDceMdApi.so
  [ -e "$library" ] || fail "$library not installed"
  local card_files
  card_files=$(find "$prefix" -name '*enyx_hw*')
  [ -z "$card_files" ] || fail "the package holds a card library: $card_files"
  if grep -rqF enyx_hw_sim -- "$prefix/lib/cmake"; then
    fail "the CMake package names the simulated card"
  fi
  local needed runpath
  needed=$(dynamic "$library" NEEDED)
  grep -qxF libenyx_hw.so <<< "$needed" || fail "$library does not need libenyx_hw.so: $needed"
  if grep -qF enyx_hw_sim <<< "$needed"; then
    fail "$library needs the simulated card: $needed"
  fi
  runpath=$(dynamic "$library" RUNPATH)
  # shellcheck disable=SC2016 # $ORIGIN is the loader's, not the shell's
  [ "$runpath" = '$ORIGIN:'"$card_dir" ] || fail "$library has the run path '$runpath', not '\$ORIGIN:$card_dir'"
}

# Configures and builds the trading programs of both deliverables against
# prefix $1, with the cmake arguments that follow it.
trading_programs() {
  local prefix=$1 build
  shift
  build=$work/trading-$(basename -- "$prefix")
  rm -rf -- "$build"
  cmake -S "$work/src" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" "$@" > "$build.txt" 2>&1 ||
    fail "the trading programs' configuration against $prefix failed: $(cat "$build.txt")"
  cmake --build "$build" >> "$build.txt" 2>&1 || fail "the trading programs' build failed: $(cat "$build.txt")"
}

run_program() {
  mkdir -p -- "$work/run"
  (cd "$work/run" && "$@") > "$work/run.txt" 2>&1 || fail "$* failed: $(cat "$work/run.txt")"
}

mkdir -- "$work/src"
cp -- "$here/Consumer.cmake.in" "$work/src/CMakeLists.txt"
cp -- "$here/../TradingProgram.cpp" "$work/src/TradingProgram.cpp"

make_install PREFIX="$work/prefix-a" CARD_LIBRARY="$vendor/a/libenyx_hw.so" > "$work/install-a.txt" 2>&1 ||
  fail "make install CARD_LIBRARY=$vendor/a/libenyx_hw.so failed: $(cat "$work/install-a.txt")"
check_package "$work/prefix-a" "$vendor/a"

# examples/consumer/ as it is, the way the README builds it.
cmake -S "$project/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix-a" \
  > "$work/consumer.txt" 2>&1 || fail "the consumer's configuration failed: $(cat "$work/consumer.txt")"
cmake --build "$work/consumer" >> "$work/consumer.txt" 2>&1 ||
  fail "the consumer's build failed: $(cat "$work/consumer.txt")"
"$here/run-consumer.sh" "$work/consumer/consumer" "$project/examples/manager.ini" "$work/consumer-run" "$event_wait"

trading_programs "$work/prefix-a"
run_program "$work/trading-prefix-a/trading_shared"
run_program "$work/trading-prefix-a/trading_static"

# The file gone from where the package was built against it.
mv -- "$vendor/a" "$vendor/moved"
if cmake -S "$work/src" -B "$work/gone" -DCMAKE_PREFIX_PATH="$work/prefix-a" > "$work/gone.txt" 2>&1; then
  fail "the package was found with its card library gone"
fi
gone="QuilDceMdApi_CARD_LIBRARY='$vendor/a/libenyx_hw.so' is not a file"
tr -s ' \n' ' ' < "$work/gone.txt" | grep -qF -- "$gone" ||
  fail "no '$gone' when the card library is gone: $(cat "$work/gone.txt")"
# Named where it is now: both link; the shared library's programs also need
# its folder in the loader's path, which the library's run path does not name.
trading_programs "$work/prefix-a" -DQuilDceMdApi_CARD_LIBRARY="$vendor/moved/libenyx_hw.so"
run_program "$work/trading-prefix-a/trading_static"
run_program env LD_LIBRARY_PATH="$vendor/moved" "$work/trading-prefix-a/trading_shared"
echo "card-library-package: built, installed and ran against $vendor/a/libenyx_hw.so, then against it moved"

# The same build folder, switched to a file without a soname behind a link.
make_install PREFIX="$work/prefix-b" CARD_LIBRARY="$vendor/b/libenyx_hw.so" > "$work/install-b.txt" 2>&1 ||
  fail "make install CARD_LIBRARY=$vendor/b/libenyx_hw.so failed: $(cat "$work/install-b.txt")"
check_package "$work/prefix-b" "$vendor/b"
trading_programs "$work/prefix-b"
run_program "$work/trading-prefix-b/trading_shared"
run_program "$work/trading-prefix-b/trading_static"
echo "card-library-package: built, installed and ran against $vendor/b/libenyx_hw.so, a link to a file without a soname"
