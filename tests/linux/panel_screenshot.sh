#!/bin/sh
# Shows an applet in a real panel's tray on a screen of its own and takes a picture of it:
#   tests/linux/panel_screenshot.sh LUMETTO APPLET.app OUT.png [MENU.png [CHOSEN.png]]
# With MENU.png, also opens the item's menu with a click (at CLICK_X, CLICK_Y) and takes a
# second picture; with CHOOSE_X/CHOOSE_Y it then chooses the item there, and CHOSEN.png is
# what the screen shows after that (a pop-up menu the choice opened, say).
# Needs xvfb, xauth, xfce4-panel, dbus, imagemagick and xdotool (for the click).
set -eu
lumetto=$(realpath "$1"); applet=$(realpath "$2"); out=$(realpath -m "$3"); menu=${4:+$(realpath -m "$4")}
chosen=${5:+$(realpath -m "$5")}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
cp /etc/xdg/xfce4/panel/default.xml "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
cat > "$scratch/session.sh" <<SESSION
#!/bin/sh
set -u
Xvfb :57 -screen 0 1024x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=\$!
export DISPLAY=:57
i=0; until xdpyinfo >/dev/null 2>&1 || [ \$i -ge 100 ]; do i=\$((i+1)); sleep 0.1; done
xfce4-panel --disable-wm-check >"$scratch/panel.log" 2>&1 &
panel=\$!
i=0
until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true \
    || [ \$i -ge 150 ]; do i=\$((i+1)); sleep 0.1; done
"$lumetto" run "$applet" >"$scratch/applet.log" 2>&1 &
applet=\$!
# The panel draws the item once it read it; give it a moment past registration.
i=0; until grep -q "on the Linux desktop" "$scratch/applet.log" || [ \$i -ge 100 ]; do i=\$((i+1)); sleep 0.1; done
sleep 3
import -window root -crop 1024x60+0+0 "$out"
if [ -n "$menu" ] && command -v xdotool >/dev/null; then
  xdotool mousemove \${CLICK_X:-0} \${CLICK_Y:-12} click 1
  sleep 2
  import -window root -crop 1024x400+0+0 "$menu"
  # CHOOSE_X/CHOOSE_Y: then choose the menu item there (what the applet printed is shown).
  if [ -n "\${CHOOSE_X:-}" ]; then
    xdotool mousemove \$CHOOSE_X \${CHOOSE_Y:-0} click 1
    sleep 2
    [ -n "$chosen" ] && import -window root -crop 1024x400+0+0 "$chosen"
  fi
fi
cat "$scratch/applet.log" >&2
kill \$applet; wait \$applet 2>/dev/null || true
kill \$panel \$xvfb 2>/dev/null || true
SESSION
chmod +x "$scratch/session.sh"
dbus-run-session -- "$scratch/session.sh"
