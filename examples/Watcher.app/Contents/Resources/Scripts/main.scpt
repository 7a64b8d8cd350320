-- Watcher: hears what the system says (applications, a media player, the network, a folder)
-- and what other programs send it (URLs, files, a service on selected text).
-- Try it:
--   mkdir -p /tmp/watched && lumetto run --virtual-clock examples/Watcher.app
-- then type, one at a time:
--   workspace NSWorkspaceDidActivateApplicationNotification Editor
--   distributed org.example.Player.TrackChanged /org/example/Player
--   network State:/Network/Global/IPv4 {\"Router\":\"10.0.0.1\"}
--   commit
--   touch /tmp/watched/notes.txt
--   advance 1
--   open-url watcher://hello
--   open-file /tmp/watched
--   service make me loud
-- On a Linux desktop (`lumetto run examples/Watcher.app`), from another terminal:
--   lumetto open watcher://hello
--   lumetto open --applet examples/Watcher.app /tmp/watched
--   lumetto run examples/Watcher.app        (it is running already: it reopens)
--   gdbus emit --session --object-path /org/example/Player --signal org.example.Player.TrackChanged

local function describe(v)
  if type(v) ~= "table" then return tostring(v) end
  local parts = {}
  for k, x in pairs(v) do
    parts[#parts + 1] = (type(k) == "number" and "" or tostring(k) .. "=") .. describe(x)
  end
  table.sort(parts)
  return "{" .. table.concat(parts, ", ") .. "}"
end

function doRun(frontApp, applet)
  return {
    menubaritemtitle = "Watcher",
    nsworkspacenotificationlist = {"NSWorkspaceDidActivateApplicationNotification"},
    nsdistributednotificationlist = {"org.example.Player.TrackChanged"},
    scnotificationlist = {"State:/Network/Global/IPv4"},
    runscnotificationhandler = 1,
    fseventfolderlist = {"/tmp/watched"},
  }
end

function doRunWithNoServiceNoOpenFileNoOpenURL()
  print("started by hand, not by a request")
end

function doNSWorkspaceDidActivateApplicationNotification(name, sender, info)
  print("now in front: " .. tostring(info.localizedName))
end

-- Dots in a notification's name become underscores in its handler's name.
function doorg_example_Player_TrackChanged(name, sender, info)
  print("track changed, from " .. tostring(sender))
end

-- The key State:/Network/Global/IPv4 calls this handler with the key's value.
function doState__Network_Global_IPv4(value)
  if value == lumetto.missing then print("no IPv4 network")
  else print("IPv4 network: " .. describe(value)) end
end

function doFSEvent(folders)
  print("changed: " .. table.concat(folders, ", "))
end

function doOpenURL(url)
  print("asked to open " .. url)
  return {menubaritemtitle = "Watcher: " .. url}
end

function doReopen()
  print("launched again while running")
end

function doOpenFile(paths)
  print("opened with: " .. table.concat(paths, ", "))
end

function doTextService(text)
  print("service on: " .. text)
  return {replacetext = string.upper(text)}
end
