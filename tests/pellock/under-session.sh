#!/bin/sh
# Runs a command on a private session bus, and with --display on a virtual X display too.
# Exits 77 (skipped) when the tools for that are not installed.
set -eu
display=no
if [ "${1:-}" = "--display" ]; then display=yes; shift; fi
[ "${1:-}" = "--" ] && shift
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "dbus-run-session is not installed" >&2
  exit 77
fi
if [ "$display" = yes ]; then
  if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xauth >/dev/null 2>&1; then
    echo "xvfb-run (with xauth) is not installed" >&2
    exit 77
  fi
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$@"
fi
exec dbus-run-session -- "$@"
