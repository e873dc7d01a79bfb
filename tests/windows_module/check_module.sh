#!/bin/sh
# check_module.sh OBJDUMP MODULE STANDIN: reads the PE headers of the module and
# of the stand-in "PLUGIN.dll" and fails on anything the host would not accept:
# another format, an export beyond the entry routines, an import from a DLL
# that a Windows machine with the host does not have, code of the plug-in's own
# run when the module is loaded, or a host suite table the module could write.
set -u

if [ "$#" -ne 3 ]; then
  echo "usage: check_module.sh OBJDUMP MODULE STANDIN" >&2
  exit 2
fi
objdump=$1
module=$2
standin=$3
status=0

fail() {
  echo "FAIL: $*"
  status=1
}

# The names of the export name table, sorted, one a line.
exports_of() {
  "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort
}

# "DLL function" for every import, one a line.
imports_of() {
  "$objdump" -p "$1" | awk '
    /^[[:space:]]*DLL Name:/ { dll = $3; next }
    /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print dll, $3 }'
}

check_pe64_dll() {
  headers=$("$objdump" -p "$1") || { fail "$1: objdump cannot read it"; return; }
  echo "$headers" | grep -q "file format pei-x86-64" || fail "$1: not an x86-64 PE file"
  echo "$headers" | grep -Eq "^Magic[[:space:]]+020b" || fail "$1: not PE32+"
  echo "$headers" | grep -Eq "^[[:space:]]+DLL$" || fail "$1: not marked as a DLL"
}

# Windows' own DLLs, and the one the host ships beside itself.
check_imports() {
  file=$1
  shift
  dlls=$(imports_of "$file" | cut -d' ' -f1 | sort -u)
  [ -n "$dlls" ] || fail "$file: no import table found"
  for dll in $dlls; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll | user32.dll | api-ms-win-crt-*.dll) ;;
      plugin.dll) [ "$1" = with-plugin ] || fail "$file: imports from $dll" ;;
      *) fail "$file: imports from $dll" ;;
    esac
  done
}

check_pe64_dll "$module"
check_pe64_dll "$standin"

want_exports=$(printf '%s\n' ENTRYPOINT ENTRYPOINT3)
found_exports=$(exports_of "$module")
[ "$found_exports" = "$want_exports" ] ||
  fail "$module exports [$(echo $found_exports)], expected exactly [ENTRYPOINT ENTRYPOINT3]"

check_imports "$module" with-plugin
want_plugin=$(printf '%s\n' DeinitializePIExpressDialogs InitializePIExpressDialogs PIZStopAlert)
found_plugin=$(imports_of "$module" | awk 'tolower($1) == "plugin.dll" { print $2 }' | sort)
[ "$found_plugin" = "$want_plugin" ] ||
  fail "$module imports [$(echo $found_plugin)] from PLUGIN.dll, expected the three support-library functions"
imports_of "$module" | awk 'tolower($1) == "user32.dll" { print $2 }' | grep -qx GetAsyncKeyState ||
  fail "$module does not ask USER32.dll for GetAsyncKeyState"

want_standin=$(printf '%s\n' DeinitializePIExpressDialogs InitializePIExpressDialogs PIZStopAlert \
  StandInObserveSupportLibrary)
found_standin=$(exports_of "$standin")
[ "$found_standin" = "$want_standin" ] ||
  fail "$standin exports [$(echo $found_standin)], expected the support library and its observer hook"
check_imports "$standin" without-plugin

# GCC names a translation unit's static initialiser _GLOBAL__sub_I_ after the
# unit's first symbol. The C++ runtime linked in has its own, under its own
# names (std, __gnu_cxx, __cxxabiv1, or a name of the implementation's); any
# other is the plug-in's.
initialisers=$("$objdump" -t "$module" | grep -o '_GLOBAL__sub_I_[A-Za-z0-9_$.]*' | sed 's/^_GLOBAL__sub_I_//' | sort -u)
for unit in $initialisers; do
  case $unit in
    _ZNSt* | _ZSt* | _ZN9__gnu_cxx* | _ZN10__cxxabiv1* | __*) ;;
    *) fail "$module runs a static initialiser of its own when loaded: _GLOBAL__sub_I_$unit" ;;
  esac
done

# The section of a symbol: objdump -t numbers sections from 1, -h from 0.
section_of() {
  index=$("$objdump" -t "$module" | awk -v name="$2" '$NF == name { sub(/^.*\(sec +/, ""); sub(/\).*$/, ""); print; exit }')
  [ -n "$index" ] || return
  "$objdump" -h "$module" | awk -v idx=$((index - 1)) '$1 == idx { print $2; exit }'
}
for table in HostSuiteTable kHostSuiteCount; do
  section=$(section_of "$module" "$table")
  [ "$section" = ".rdata" ] || fail "$module holds $table in ${section:-no section it names}, not in read-only .rdata"
done

[ "$status" -eq 0 ] && echo "GathrixAuto.8LI and PLUGIN.dll: format, exports, imports, nothing run at load and a read-only suite table"
exit "$status"
