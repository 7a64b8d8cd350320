-- Drives the console test of the status item and its menus.
count = 0
local function menu()
  return {"Counter", "---tag 3", "More", "---submenu", "Deep/er", "---tag 9", "---end submenu"}
end
function doRun()
  return {menubaritemtitle = "Count 0", menubaritemlength = 40, menuitemlist = menu()}
end
function doSelectMenuItem(title, tag)
  count = count + tag
  print("chose " .. title .. " " .. tag)
  return {menubaritemtitle = "Count " .. count}
end
function doRightClickMenuBarItem()
  return {contextmenuitemlist = {"---contextMenuPositionX left", "---contextMenuPositionY 30", "Ctx"}}
end
function doMenuDidClose() print("closed") end
