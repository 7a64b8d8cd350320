#!/usr/bin/env bash
# Console transcripts of the lumetto program: what it prints for given input lines.
set -u
top=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config
failures=0
passes=0

check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    echo "--- expected"; printf '%s\n' "$2"
    echo "--- got"; printf '%s\n' "$3"
    failures=$((failures + 1))
  else
    echo "ok $1"
    passes=$((passes + 1))
  fi
}

cp -r "$top/examples/Hello.app" "$scratch/Hello.app"

# The launch event comes 0.4 s after start; state is one JSON line; quit runs doQuit.
# (The state line is reduced to the fields checked here: other parts add to it.)
out=$(printf 'advance 0.3\nstate\nadvance 0.1\nquit\n' |
      "$LUMETTO" run --virtual-clock "$scratch/Hello.app" 2>/dev/null |
      sed -e 's/^{.*"phase":"\([a-z]*\)".*"time":"\([^"]*\)".*"type":"state".*}$/state \1 \2/')
check "lifecycle order" 'init
run (number 1, the front application is Editor)
state running 2026-01-01T00:00:00.300Z
runwithnoservicenoopenfilenoopenurl
quit after 1 runs' "$out"

# The property came back from the file on the second run; end of input quits too.
out=$(printf '' | "$LUMETTO" run --virtual-clock "$scratch/Hello.app" 2>/dev/null)
check "property restored" 'init
run (number 2, the front application is Editor)
quit after 2 runs' "$out"

# Mistakes get an error line, never an exit.
out=$(printf 'frobnicate\nadvance soon\nstate\n' |
      "$LUMETTO" run --virtual-clock "$scratch/Hello.app" 2>/dev/null | grep '"type":"error"')
check "errors" '{"message":"unknown command: frobnicate","type":"error"}
{"message":"advance: not a number of seconds: soon","type":"error"}' "$out"

# The system log goes to standard error with the system's texts.
mkdir -p "$scratch/Bad.app/Contents/Resources/Scripts"
printf 'function doRun() error("boom") end\n' > "$scratch/Bad.app/Contents/Resources/Scripts/main.scpt"
err=$(printf 'quit\n' | "$LUMETTO" run --virtual-clock "$scratch/Bad.app" 2>&1 >/dev/null | grep AppleScript)
check "log line" "AppleScript Error No.-2700 : AppName 'Bad' : Hanlder 'dorun' : main.scpt:1: boom" "$err"

# compile refuses bad syntax and writes plain text; new makes a runnable applet.
printf 'function doRun( end\n' > "$scratch/bad.lua"
if "$LUMETTO" compile "$scratch/bad.lua" -o "$scratch/bad.scpt" 2>/dev/null; then
  check "compile refuses" "exit 1" "exit 0"
else
  check "compile refuses" "x" "x"
fi
(cd "$scratch" && "$LUMETTO" new Fresh >/dev/null)
out=$(printf 'quit\n' | "$LUMETTO" run --virtual-clock "$scratch/Fresh.app" 2>/dev/null)
check "new applet runs" 'run number 1
bye' "$out"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
