#!/usr/bin/env bash
# Installs a finished build into a prefix without ever leaving the prefix
# half-filled: `cmake --install` writes into a staging folder beside the
# prefix, and only a complete install is moved into place (a new or empty
# prefix) or copied over it (a prefix that holds other files).
#   install-staged.sh <build folder> <absolute prefix>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <build folder> <absolute prefix>" >&2
  exit 2
fi
build=$1
case "$2" in
  /*) ;;
  *) echo "install: the prefix must be an absolute path, not '$2'" >&2; exit 2 ;;
esac
prefix=$(realpath -m -- "$2")
if [ "$prefix" = / ]; then
  echo "install: refusing the prefix '/'" >&2
  exit 2
fi
if [ -e "$prefix" ] && [ ! -d "$prefix" ]; then
  echo "install: the prefix '$prefix' exists and is not a folder" >&2
  exit 2
fi

parent=$(dirname -- "$prefix")
mkdir -p -- "$parent"
staging=$(mktemp -d -- "$parent/.$(basename -- "$prefix").install.XXXXXX")
trap 'rm -rf -- "$staging"' EXIT
# DESTDIR keeps the real prefix in whatever the install writes down.
DESTDIR=$staging cmake --install "$build" --prefix "$prefix"

staged=$staging$prefix
if [ -d "$prefix" ] && [ -n "$(ls -A -- "$prefix")" ]; then
  cp -a -- "$staged/." "$prefix/"
else
  rmdir -- "$prefix" 2>/dev/null || true
  mv -T -- "$staged" "$prefix"
fi
echo "installed into $prefix"
