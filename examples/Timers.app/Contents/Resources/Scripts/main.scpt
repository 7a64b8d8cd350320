-- Timers: a chime on every full hour, a daily alarm, a one-shot reminder and an idle tick.
-- Try it on the virtual clock:
--   lumetto run --virtual-clock --start 2026-01-31T08:59:50 --tz Europe/Berlin examples/Timers.app
-- then type "advance 15", "sleep 7200" or "state".

local chime = {handler = "Chime", time = {minute = 0, second = 0}, ["repeat"] = 1,
               doonlyfirstrun = 1}
local alarm = {handler = "Alarm", time = {hour = 9, minute = 30, second = 0}, ["repeat"] = 1}
local ticks = 0

function doRun(frontApp, applet)
  -- One record arms one timer; the command applies a further record at once.
  lumetto.cmd.applyHandlerResult{doattime = alarm}
  return {
    menubaritemtitle = "Timers",
    doattime = chime,
    doaftersec = {handler = "Stretch", sec = 25 * 60, userinfo = "time to stretch"},
    idlesec = 60,
    nsworkspacenotificationlist = {"NSWorkspaceDidWakeNotification"},
  }
end

-- lateness: seconds after the moment; wake: 1 when called because the machine woke late;
-- first: 0 for the further overdue calls of a doonlyfirstrun handler after a wake.
function doAtTimeChime(lateness, wake, first, record)
  print(string.format("chime (%.3f s late%s)", lateness, wake == 1 and ", after a wake" or ""))
end

function doAtTimeAlarm(lateness, wake, first, record)
  print("good morning: it is half past nine")
  return {menubaritemtitle = "Alarm!", doaftersec = {handler = "Calm", sec = 10}}
end

function doAfterSecStretch(message)
  print(message)
end

function doAfterSecCalm()
  return {menubaritemtitle = "Timers"}
end

-- Every idlesec seconds, as long as the applet runs.
function doIdle()
  ticks = ticks + 1
  if ticks % 30 == 0 then print(ticks .. " idle calls so far") end
end

function doNSWorkspaceDidWakeNotification(name, sender, info)
  print("the machine woke up")
end
