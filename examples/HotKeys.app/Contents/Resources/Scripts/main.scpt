-- HotKeys: keyboard shortcuts, the records every handler receives, and synthetic input.
--   command+shift+F5   (global) counts presses in the menu-bar title
--   control+option+m   (global) reports the mouse and its screen, then clicks there
--   command+option+k   (global) types "ok" and return into the application in front
--   command+r          (only while the applet is active) resets the count
property{presses = 0}

function doInit(frontApp, applet)
  return {
    menubaritemtitle = "Keys " .. presses,
    hotkeylist = {
      {name = "Count", keychar = "F5", modifierkeylist = {"command", "shift"}},
      {name = "Where", keychar = "m", modifierkeylist = {"control", "option"}},
      {name = "Type OK", keychar = "k", modifierkeylist = {"command", "option"}},
    },
    apphotkeylist = {
      {name = "Reset", keychar = "r", modifierkeylist = {"command"}},
    },
  }
end

function doHotKeyCount(frontApp, applet)
  presses = presses + 1
  print("Count: " .. presses .. " (in " .. tostring(frontApp.localizedName) .. ", holding " ..
        table.concat(frontApp.modifierKeyList, "+") .. ")")
  return {menubaritemtitle = "Keys " .. presses}
end

function doHotKeyWhere(frontApp, applet)
  local x, y = frontApp.cursorX, frontApp.cursorY
  for i, s in ipairs(frontApp.screenList) do
    if x >= s.x and x < s.x + s.width and y >= s.y and y < s.y + s.height then
      print(("mouse at %d,%d on screen %d of %d"):format(x, y, i, #frontApp.screenList))
    end
  end
  lumetto.cmd.mouseClick{x = x, y = y, presssec = 0.05}
end

-- The name "Type OK" calls doHotKeyType_OK: every character that is no letter, digit or
-- underscore becomes "_".
function doHotKeyType_OK(frontApp, applet)
  for _, key in ipairs{"o", "k", "return"} do
    lumetto.cmd.postKeyEvent{keychar = key}
  end
  print("typed ok into " .. tostring(frontApp.localizedName))
end

function doAppHotKeyReset(frontApp, applet)
  presses = 0
  print("Reset")
  return {menubaritemtitle = "Keys 0"}
end
