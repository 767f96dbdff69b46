#!/usr/bin/env bash
# Compares the export table of the DLL with the names of the .def file.
set -euo pipefail
dll=$1 def=$2
want=$(awk '/^EXPORTS/{f=1;next} f&&NF{print $1}' "$def" | sort)
have=$(x86_64-w64-mingw32-objdump -p "$dll" |
       awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[[:space:]]*\[/{print $NF} f&&/^$/{f=0}' | sort)
[ "$(echo "$want" | wc -l)" -eq 20 ] || { echo "the .def file must list 20 names"; exit 1; }
if [ "$want" != "$have" ]; then
  echo "export table differs:"; diff <(echo "$want") <(echo "$have"); exit 1
fi
echo "20 exports match"
