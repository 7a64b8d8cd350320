#!/bin/sh
# The console's status item commands and state, as an author drives them.
set -u
lumetto=$1
applet=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
cp -r "$applet" "$scratch/ConsoleMenus.app"

out=$(printf '%s\n' 'state' 'menu' 'choose Counter' 'choose More/Deep/er' 'click right' 'advance 0.1' \
  'state' 'close-menu' 'close-menu' 'choose Nope' 'click 2 0' 'quit' |
  "$lumetto" run --virtual-clock "$scratch/ConsoleMenus.app" 2>/dev/null)

status=0
expect() {  # line-number text: the line holds the text
  line=$(printf '%s\n' "$out" | sed -n "$1p")
  case $line in
    *"$2"*) ;;
    *) echo "line $1 lacks: $2"; echo "  got: $line"; status=1 ;;
  esac
}
expect 1 '"statusItem":{"alternateImage":null,"image":null,"length":40.0,"menu":[{"enabled":true,"separator":false,"state":"off","submenu":null,"tag":3,"title":"Counter"},'
expect 1 '"styledTitle":null,"title":"Count 0","tooltip":""}'
expect 1 '"openMenu":null'
expect 2 '{"menu":[{"enabled":true,"separator":false,"state":"off","submenu":null,"tag":3,"title":"Counter"},{"enabled":true,"separator":false,"state":"off","submenu":[{"enabled":true,"separator":false,"state":"off","submenu":null,"tag":9,"title":"Deep/er"}],"tag":0,"title":"More"}'
expect 2 '"open":null,"type":"menu"}'
expect 3 'closed'
expect 4 'chose Counter 3'
expect 5 'closed'
expect 6 'chose Deep/er 9'
expect 7 '"openMenu":{"menu":[{"enabled":true,"separator":false,"state":"off","submenu":null,"tag":0,"title":"Ctx"}'
expect 7 '"type":"ContextMenu","x":16.0,"y":30.0}'
expect 7 '"title":"Count 12"'
expect 8 'closed'
expect 9 '{"message":"close-menu: no menu is open","type":"error"}'
expect 10 '{"message":"choose: no menu item titled \"Nope\"","type":"error"}'
expect 11 '{"message":"click: not a click count: 0","type":"error"}'
lines=$(printf '%s\n' "$out" | wc -l)
if [ "$lines" -ne 11 ]; then echo "expected 11 lines, got $lines:"; printf '%s\n' "$out"; status=1; fi
exit $status
