-- ShellAndSound: runs a program once and another one with periodic output, plays a
-- sound when each ends, and posts a notification whose click calls back into the script.

local function status(s)
  if s == lumetto.missing then return "running" end
  return "exit " .. tostring(s)
end

function doRun(frontApp, applet)
  return {
    -- Once: the handler doCommandResultUname gets everything when the program ends.
    command = {commandPath = "/bin/uname", argvList = {"-s"}, handler = "Uname", name = "once"},
  }
end

function doRunWithNoServiceNoOpenFileNoOpenURL(frontApp, applet)
  -- Periodic: a read every second while the program runs, then one with its status.
  lumetto.cmd.runCommand{
    commandPath = "/bin/sh",
    argvList = {"-c", "for i in 1 2 3; do echo tick $i; sleep 1; done; exit 7"},
    interval = 1, handler = "Ticks", name = "ticker"}
end

function doCommandResultUname(out, err, exitStatus, command)
  print("uname says " .. out:gsub("\n", "") .. " (" .. status(exitStatus) .. ")")
  lumetto.cmd.playSound{sound = "message"}
end

function doCommandResultTicks(out, err, exitStatus, command)
  print("ticker: " .. out:gsub("\n", " ") .. "(" .. status(exitStatus) .. ")")
  if exitStatus ~= lumetto.missing then
    lumetto.cmd.playSound{sound = "complete", release = 1}
    lumetto.cmd.postNotification{
      title = "Ticker done", informativeText = "it counted to three",
      handler = "Clicked", openURL = "https://example.org/ticker"}
  end
end

function doNotificationClicked(notification)
  print("clicked: " .. notification.title)
  -- Stop anything still running, by name or all at once.
  return {terminatecommand = "*"}
end
