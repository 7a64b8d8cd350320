-- Hello: the smallest applet that shows the life of an applet.
-- It counts its runs in a property, which lumetto writes back into this file at quit.
property{count = 0}

function doInit(frontApp, applet)
  print("init")
end

function doRun(frontApp, applet)
  count = count + 1
  print("run (number " .. count .. ", the front application is " ..
        tostring(frontApp.localizedName) .. ")")
end

function doRunWithNoServiceNoOpenFileNoOpenURL(frontApp, applet)
  print("runwithnoservicenoopenfilenoopenurl")
  -- Commands reach the runtime through lumetto.send(class, id, parameter).
  lumetto.send("LmTo", "Hndl", {menubaritemtitle = "Hello " .. count})
end

function doQuit(frontApp, applet)
  print("quit after " .. count .. " runs")
end
