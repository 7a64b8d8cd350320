#!/bin/sh
# The console's event-source commands as an author drives them, on the example applets.
set -u
lumetto=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
cp -r "$examples/Timers.app" "$examples/Watcher.app" "$scratch/"
mkdir -p "$scratch/watched"
status=0

expect() {  # output line-number text: the line holds the text
  line=$(printf '%s\n' "$1" | sed -n "$2p")
  case $line in
    *"$3"*) ;;
    *) echo "line $2 lacks: $3"; echo "  got: $line"; status=1 ;;
  esac
}

# The calendar starts at a chosen local time; a sleep calls the overdue alarm and chime
# with the wake flag before the script hears of the wake.
out=$(printf '%s\n' 'state' 'sleep 3600' 'sleep x' 'quit' |
  "$lumetto" run --virtual-clock --start 2026-01-31T08:59:50 --tz Europe/Berlin \
    "$scratch/Timers.app" 2>/dev/null)
expect "$out" 1 '"time":"2026-01-31T07:59:50.000Z"'
expect "$out" 1 '"atTime":[{"fireDate":"2026-01-31T08:30:00Z","handler":"Alarm","repeat":true},{"fireDate":"2026-01-31T08:00:00Z","handler":"Chime","repeat":true}]'
expect "$out" 1 '"afterSec":["Stretch"],'
expect "$out" 2 'good morning: it is half past nine'
expect "$out" 3 'chime (3590.'
expect "$out" 3 ', after a wake)'
expect "$out" 4 'the machine woke up'
expect "$out" 5 '{"message":"usage: sleep SECONDS","type":"error"}'

# A URL before the end of launching: no plain start. Then a service, network keys, a
# folder change and notifications.
script="$scratch/Watcher.app/Contents/Resources/Scripts/main.scpt"
sed "s#/tmp/watched#$scratch/watched#g" "$script" > "$scratch/main.scpt" && mv "$scratch/main.scpt" "$script"
out=$(cd "$scratch" && printf '%s\n' 'open-url watcher://hello' 'advance 1' 'service loud' \
  'network State:/Network/Global/IPv4 {\"Router\":\"10.0.0.1\"}' 'commit' 'commit' \
  'touch watched/a.txt' 'advance 1.5' 'distributed org.example.Player.TrackChanged /p' \
  'workspace NSWorkspaceDidActivateApplicationNotification Editor' 'state' 'quit' |
  "$lumetto" run --virtual-clock "$scratch/Watcher.app" 2>"$scratch/err")
expect "$out" 1 'no IPv4 network'
expect "$out" 2 'asked to open watcher://hello'
expect "$out" 3 'service on: loud'
expect "$out" 4 '{"replacement":"LOUD","type":"service"}'
expect "$out" 5 'IPv4 network: {Router=10.0.0.1}'
expect "$out" 6 '{"changed":["State:/Network/Global/IPv4"],"type":"network"}'
expect "$out" 7 '{"changed":[],"type":"network"}'
expect "$out" 8 "changed: $scratch/watched"
expect "$out" 9 'track changed, from /p'
expect "$out" 10 'now in front: Editor'
expect "$out" 11 '"watches":{"distributed":["org.example.Player.TrackChanged"],"folders":["'"$scratch"'/watched"],"network":["State:/Network/Global/IPv4"],"workspace":["NSWorkspaceDidActivateApplicationNotification"]}'
expect "$out" 11 '"title":"Watcher: watcher://hello"'
lines=$(printf '%s\n' "$out" | wc -l)
if [ "$lines" -ne 11 ]; then echo "expected 11 lines, got $lines:"; printf '%s\n' "$out"; status=1; fi
[ -f "$scratch/watched/a.txt" ] || { echo "touch did not touch the file"; status=1; }
[ $status -eq 0 ] || cat "$scratch/err"
exit $status
