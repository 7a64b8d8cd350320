#!/bin/sh
# Figures of an applet on the real desktop, on a private session bus:
#   bench/figures/linux_figures.sh build/lumetto
# - wake-ups: context switches of an idle applet (a title, a menu, no timers) over 10 s;
# - resident memory after start-up and after 100,000 title and menu updates;
# - the time from process start to the run handler's result applied (the applet quits at
#   once), beside starting `lua5.4 -e ''`.
# Needs dbus (dbus-run-session); lua5.4 for the comparison.
set -eu
lumetto=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

applet() {  # name, script
  "$lumetto" new "$scratch/$1.app" >/dev/null
  printf '%s\n' "$2" >"$scratch/$1.app/Contents/Resources/Scripts/main.scpt"
}
applet Idle 'function doRun() return {menubaritemtitle = "Idle", menuitemlist = {"One", "Two", "Three"}} end'
applet Churn '
local n = 0
function doRun() return {menubaritemtitle = "0", doaftersec = {handler = "Tick", sec = 0.0001}} end
function doAfterSecTick()
  n = n + 1
  local r = {menubaritemtitle = tostring(n), menuitemlist = {"Count " .. n, "---separatorItem", "Same"}}
  if n == 1 then print("started") end
  if n < 100000 then r.doaftersec = {handler = "Tick", sec = 0.0001} else print("done") end
  return r
end'
applet Quick 'function doRun() return {menubaritemtitle = "Quick", menuitemlist = {"One"}, quit = 1} end'

cat >"$scratch/session.sh" <<SESSION
#!/bin/sh
set -u
rss() { awk '/^VmRSS/ { print \$2 / 1024 " MB" }' /proc/\$1/status; }
switches() { cat /proc/\$1/task/*/status | awk '/ctxt_switches/ { n += \$2 } END { print n }'; }
waitfor() { i=0; until grep -q "\$2" "\$1" || [ \$i -ge 600 ]; do i=\$((i+1)); sleep 0.1; done; }

"$lumetto" run --desktop "$scratch/Idle.app" >"$scratch/idle.log" 2>&1 &
pid=\$!
waitfor "$scratch/idle.log" "on the Linux desktop"
sleep 1
before=\$(switches \$pid)
sleep 10
after=\$(switches \$pid)
echo "idle applet: \$((after - before)) context switches in 10 s, \$(rss \$pid) resident"
kill \$pid; wait \$pid 2>/dev/null

"$lumetto" run --desktop "$scratch/Churn.app" >"$scratch/churn.log" 2>&1 &
pid=\$!
waitfor "$scratch/churn.log" "started"
start=\$(rss \$pid)
waitfor "$scratch/churn.log" "done"
echo "updating applet: \$start resident after start-up, \$(rss \$pid) after 100000 title and menu updates"
kill \$pid; wait \$pid 2>/dev/null

best() {  # the fastest of ten runs, in ms
  b=999999
  for i in 1 2 3 4 5 6 7 8 9 10; do
    t0=\$(date +%s%N); "\$@" >/dev/null 2>&1; t1=\$(date +%s%N)
    t=\$(( (t1 - t0) / 1000000 )); [ \$t -lt \$b ] && b=\$t
  done
  echo \$b
}
quick=\$(best "$lumetto" run --desktop "$scratch/Quick.app")
if command -v lua5.4 >/dev/null; then
  lua=\$(best lua5.4 -e '')
  echo "start-up to the run handler's result applied (and quit): \$quick ms; lua5.4 -e '': \$lua ms"
else
  echo "start-up to the run handler's result applied (and quit): \$quick ms"
fi
SESSION
chmod +x "$scratch/session.sh"
dbus-run-session -- "$scratch/session.sh"
