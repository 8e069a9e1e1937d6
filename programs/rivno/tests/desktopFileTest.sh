#!/bin/sh
# The desktop entry as `cmake --install` puts it into a prefix: it names the
# installed program, registers feed: links and feed files, passes
# desktop-file-validate, and its icon is there.
# Arguments: the build folder, cmake, desktop-file-validate.
set -eu
build=$1 cmake=$2 validate=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/rivno-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" --component desktop >/dev/null
entry="$prefix/share/applications/rivno.desktop"
"$validate" "$entry"
grep -qx "Exec=\"$prefix/bin/rivno\" %u" "$entry" || { echo "wrong Exec line:"; grep '^Exec' "$entry"; exit 1; }
grep -qx 'MimeType=x-scheme-handler/feed;application/rss+xml;application/atom+xml;' "$entry" ||
    { echo "wrong MimeType line"; exit 1; }
test -s "$prefix/share/icons/hicolor/scalable/apps/rivno.svg" || { echo "no icon"; exit 1; }
echo "desktop entry OK"
