#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGUMENTS...]: runs a Windows program under Wine
# in the given prefix, creating the prefix quietly on first use. Parallel tests
# share the prefix, so its creation is serialised by a lock beside it.
set -eu

if [ "$#" -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG=-all
# No installer dialogs for the .NET and HTML runtimes, which nothing here needs.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY

wine=$(command -v wine64 || true)
for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
  if [ -z "$wine" ] && [ -x "$candidate" ]; then wine=$candidate; fi
done
if [ -z "$wine" ]; then wine=$(command -v wine || true); fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: no wine64 found" >&2
  exit 127
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      # wineboot returns before the registry is written out.
      wineserver=$(dirname "$wine")/wineserver
      if [ -x "$wineserver" ]; then "$wineserver" -w || true; fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$wine" "$@"
