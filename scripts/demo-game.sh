#!/usr/bin/env bash
# Points the demo box at a game folder: the player's own (--game PATH), which
# is only named in the settings and never written to, or else a sample game
# folder of our own under build/demo-game with the files the folder checks
# look for and the mod folders of the demo site's game version.
#   scripts/demo-game.sh SETTINGS_FILE GAME_VERSION [--game PATH]
set -euo pipefail
settings="$1"; version="$2"; shift 2
# The version names the mod folders: one plain folder name only.
case "$version" in ""|.|..|*/*|*\\*|*[[:cntrl:]]*) echo "Not a game version: $version" >&2; exit 2 ;; esac
game=""
while [ $# -gt 0 ]; do
  case "$1" in
    --game) game="${2:?--game needs a folder}"; shift 2 ;;
    --game=*) game="${1#--game=}"; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [ -n "$game" ]; then
  if [ ! -d "$game" ]; then echo "Not a folder: $game" >&2; exit 2; fi
  game="$(cd "$game" && pwd)"
else
  game="$(cd "$(dirname "$0")/.." && pwd)/build/demo-game"
  mkdir -p "$game/res_mods/$version" "$game/mods/$version"
  # Stand-ins for the game and its launcher: the folder checks only look for
  # the names.
  for f in WorldOfTanks.exe WoTLauncher.exe; do
    [ -e "$game/$f" ] || printf 'sample game file of the demo run\n' > "$game/$f"
  done
fi
case "$game" in *[[:cntrl:]]*) echo "The game folder's path holds a control character." >&2; exit 2 ;; esac

# Settings file: GBK on disk. The box reads the folder of the Chinese region
# from [游戏] 游戏路径 (a folder ending in "/") and the region from
# [worldoftanks] server. Other lines stay as they are.
mkdir -p "$(dirname "$settings")"
text=""
[ -f "$settings" ] && text="$(iconv -f GBK -t UTF-8 "$settings" | tr -d "\r")"
set_key() {  # section key value: replaces or appends, as the box's own writer does
  text="$(printf '%s\n' "$text" | awk -v sec="$1" -v key="$2" -v val="$3" '
    BEGIN { insec = 0; done = 0 }
    function flush() { if (insec && !done) { print key "=" val; done = 1 } }
    /^\[.*\][ \t\r]*$/ {
      flush()
      name = $0; sub(/^\[/, "", name); sub(/\][ \t\r]*$/, "", name)
      insec = (tolower(name) == tolower(sec)); print; next
    }
    insec && !done {
      k = $0; sub(/=.*/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (index($0, "=") && tolower(k) == tolower(key)) { print key "=" val; done = 1; next }
    }
    { print }
    END { flush(); if (!done) { print "[" sec "]"; print key "=" val } }' | sed '/^$/d')"
}
set_key "worldoftanks" "server" "china"
set_key "游戏" "游戏路径" "$game/"
tmp="$settings.demo.$$"
printf "%s\n" "$text" | sed "s/$/\r/" | iconv -f UTF-8 -t GBK > "$tmp"
mv -f "$tmp" "$settings"
echo "Game folder: $game"
