-- Counter: keeps a counter and a list in the variable store, so both survive a quit and
-- the next launch. Click the menu-bar item to count; quit and run the applet again.
local d = lumetto.cmd

local function title()
  local clicks = d.dictGet{"counter", "clicks", 0}
  return string.format("Clicks: %d", math.tointeger(clicks) or clicks)
end

function doRun(frontApp, applet)
  local launches = d.dictNumber{"counter", "launches", "+", 1}
  d.dictList{"counter", "history", "push", string.format("launch %d", math.tointeger(launches))}
  d.dictList{"counter", "history", "tail", 5}  -- the last five entries only
  -- A scratch dictionary: names starting with tmp or temp are not saved at quit.
  d.dictSet{"tmp", "started", "yes"}
  print("launch " .. math.tointeger(launches) .. ", " .. title())
  print("history: " .. d.dictList{"counter", "history", "join", ", "})
  return {menubaritemtitle = title()}
end

function doClickMenuBarItem(frontApp, applet)
  d.dictNumber{"counter", "clicks", "+", 1}
  -- Ten additions of 0.1 make exactly 1: the store computes in decimal.
  local total = d.dictNumber{"counter", "tenths", "+", 0.1}
  d.dictList{"counter", "history", "push", "click"}
  d.dictList{"counter", "history", "tail", 5}
  print(title() .. ", tenths " .. tostring(total))
  return {menubaritemtitle = title()}
end

function doQuit(frontApp, applet)
  print("saved: " .. d.dictList{"counter", "history", "join", ", "})
end
