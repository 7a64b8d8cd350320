-- Clock: the menu-bar title shows the time; the menu's own choices refresh it and
-- change its format. The choices are kept across launches.
property{seconds = false, hours24 = true}

local function title()
  local format = hours24 and "%H:%M" or "%I:%M"
  if seconds then format = format .. ":%S" end
  if not hours24 then format = format .. " %p" end
  return os.date(format)
end

local function update()
  return {
    menubaritemtitle = title(),
    menuitemlist = {
      "Refresh now", "---tag 1",
      "---separatorItem",
      "Show seconds", "---state " .. (seconds and "on" or "off"), "---tag 2",
      "24-hour clock", "---state " .. (hours24 and "on" or "off"), "---tag 3",
    },
  }
end

function doRun() return update() end

function doSelectMenuItem(name, tag)
  if tag == 2 then seconds = not seconds end
  if tag == 3 then hours24 = not hours24 end
  return update()
end
