#!/bin/sh
# Links the objects into one and makes its hidden symbols local, but for the weak ones (what
# inline functions and templates leave in groups of their own, which linkers must still match
# up): no program that links the library sees its inside.
# Usage: merge-hidden.sh LINKER OBJCOPY READELF OUTPUT OBJECT...
set -eu
linker=$1 objcopy=$2 readelf=$3 output=$4
shift 4
"$linker" -r -o "$output" "$@"
"$readelf" -sW "$output" | awk '$5 == "GLOBAL" && $6 == "HIDDEN" && $7 != "UND" { print $8 }' |
  sort -u >"$output.hidden"
"$objcopy" --localize-symbols="$output.hidden" "$output"
rm -f "$output.hidden"
