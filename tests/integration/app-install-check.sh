#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what the desktop sees: the program, a valid
# desktop entry that handles "kalto-recorder:" addresses and offers the three launcher actions, and
# the icons under the names the entry and the tray use.
#   app-install-check.sh BUILD_DIR BUNDLE_ID
set -euo pipefail
build=$1
id=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "app-install-check: $*" >&2; exit 1; }

[ -x "$prefix/bin/kalto-recorder" ] || fail "no bin/kalto-recorder"
entry="$prefix/share/applications/$id.desktop"
[ -f "$entry" ] || fail "no desktop entry $entry"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'Exec=kalto-recorder %u' "$entry" || fail "Exec does not take an address"
grep -qx 'MimeType=x-scheme-handler/kalto-recorder;' "$entry" || fail "no scheme handler"
grep -qx "Icon=$id" "$entry" || fail "icon name"
grep -qx 'Actions=open-app;record-or-stop;settings;' "$entry" || fail "actions"
for action in open-app record-or-stop settings; do
  grep -qx "Exec=kalto-recorder --action $action" "$entry" || fail "action $action"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "app icon"
[ -f "$prefix/share/icons/hicolor/symbolic/apps/$id-symbolic.svg" ] || fail "symbolic icon"
[ -f "$prefix/share/icons/hicolor/symbolic/apps/$id-recording-symbolic.svg" ] || fail "recording symbolic icon"
echo "app-install-check: installed layout is complete"
