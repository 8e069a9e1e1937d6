#!/bin/sh
# Runs a compile of a target with precompiled headers. A header's old .gch
# goes before it is made again: the compiler cache would take the old one
# for an input and key the new one on it, so a clone elsewhere (which has
# none) would never find it, nor any source compiled with it.
out=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && out="$argument"
  previous="$argument"
done
case "$out" in
  *.gch) rm -f "$out" ;;
esac
exec "$@"
