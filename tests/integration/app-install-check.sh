#!/usr/bin/env bash
# Installs a build into scratch prefixes and checks what the desktop sees: the two programs, a
# valid desktop entry that starts the installed program by its full path (the prefix's bin folder
# need not be on PATH), handles "kalto-recorder:" addresses and offers the three launcher actions,
# the scheme registered with the desktop's database so GIO finds the handler, and the icons under
# the names the entry and the tray use. A staged install (DESTDIR, as a package is built) names
# the final paths and leaves the registering to the package.
#   app-install-check.sh BUILD_DIR BUNDLE_ID
set -euo pipefail
build=$1
id=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "app-install-check: $*" >&2; exit 1; }

# A prefix with a blank and a dollar in its path: the Exec lines must quote it.
prefix="$scratch/my prefix \$HOME"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log" >&2; fail "install failed"; }

[ -x "$prefix/bin/kalto-recorder" ] || fail "no bin/kalto-recorder"
[ -x "$prefix/bin/kalto-widget" ] || fail "no bin/kalto-widget"
entry="$prefix/share/applications/$id.desktop"
[ -f "$entry" ] || fail "no desktop entry $entry"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
# Desktop Entry quoting: inside quotes "$" is escaped with a backslash, which the file writes twice.
program="\"$scratch/my prefix \\\\\$HOME/bin/kalto-recorder\""
grep -qxF "Exec=$program %u" "$entry" || fail "Exec does not start the installed program with an address: $(grep -m1 '^Exec=' "$entry")"
grep -qx 'MimeType=x-scheme-handler/kalto-recorder;' "$entry" || fail "no scheme handler"
grep -qx "Icon=$id" "$entry" || fail "icon name"
grep -qx 'Actions=open-app;record-or-stop;settings;' "$entry" || fail "actions"
for action in open-app record-or-stop settings; do
  grep -qxF "Exec=$program --action $action" "$entry" || fail "action $action"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "app icon"
[ -f "$prefix/share/icons/hicolor/symbolic/apps/$id-symbolic.svg" ] || fail "symbolic icon"
[ -f "$prefix/share/icons/hicolor/symbolic/apps/$id-recording-symbolic.svg" ] || fail "recording symbolic icon"

# Registered: the desktop database names the entry for the scheme, and GIO (what GNOME and most
# desktops' URL openers ask) finds it, with nothing else on its search path.
grep -qx "x-scheme-handler/kalto-recorder=$id.desktop;" "$prefix/share/applications/mimeinfo.cache" ||
  fail "the scheme is not in the desktop database (mimeinfo.cache)"
mkdir -p "$scratch/home" "$scratch/config"
handlers=$(env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_DATA_HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_DIRS="$prefix/share" gio mime x-scheme-handler/kalto-recorder)
echo "$handlers" | grep -q "$id.desktop" || fail "GIO finds no handler of the scheme: $handlers"

# xdg-open and xdg-mime (xdg-utils) read the same database on desktops without an opener of their
# own. They cut their search path at blanks, so they are asked about a prefix without any.
plain="$scratch/plain"
cmake --install "$build" --prefix "$plain" >/dev/null
handler=$(env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_DATA_HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_DIRS="$plain/share" xdg-mime query default x-scheme-handler/kalto-recorder)
[ "$handler" = "$id.desktop" ] || fail "xdg-mime finds no handler of the scheme: '$handler'"

# Staged for a package: the entry names the final path, and nothing is registered in the stage.
stage="$scratch/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
grep -qx 'Exec=/usr/bin/kalto-recorder %u' "$stage/usr/share/applications/$id.desktop" || fail "staged Exec"
[ ! -e "$stage/usr/share/applications/mimeinfo.cache" ] || fail "a staged install registered the scheme"
[ -x "$stage/usr/bin/kalto-widget" ] || fail "staged kalto-widget"
echo "app-install-check: installed layout is complete and the scheme is registered"
