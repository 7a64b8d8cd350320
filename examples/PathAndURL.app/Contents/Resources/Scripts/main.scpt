-- PathAndURL: the path, URL and date commands at work.
-- It takes a URL apart, escapes text in two encodings, works in a scratch folder of its
-- own under /tmp (removed again at the end), and counts the seconds to a few dates.

local function show(label, value)
  if value == lumetto.missing then value = "missing value" end
  print(label .. ": " .. tostring(value))
end

function doRun(frontApp, applet)
  -- URLs: the parts of a URL, its query already split into names and lists of values.
  local u = lumetto.cmd.urlUtil{"parseurl",
                                "https://example.com:8443/docs/read%20me.txt?tag=a&tag=b&sig=YWJj=="}
  show("host", u.host)
  show("port", u.port)
  show("path", u.path)
  show("pathExtension", u.pathExtension)
  show("tags", table.concat(u.queryRecord.tag, ", "))
  show("sig", u.queryRecord.sig[1])
  show("user", u.user)

  -- Percent escapes in UTF-8 and Shift JIS, and back.
  local utf8 = lumetto.cmd.urlUtil{"encodeuricomponent", "日本 & 〜"}
  local sjis = lumetto.cmd.urlUtil{"encodeuricomponent", "日本 & 〜", "sjis"}
  show("utf-8", utf8)
  show("shift jis", sjis)
  show("decoded", lumetto.cmd.urlUtil{"decodeuricomponent", sjis, "sjis"})
  show("html", lumetto.cmd.urlUtil{"htmlspecialchars", "<b>Tom's</b>"})

  -- Path texts.
  local home = lumetto.cmd.pathUtil{"stringbyexpandingtildeinpath", "~/notes/todo.txt"}
  show("expanded", home)
  show("abbreviated", lumetto.cmd.pathUtil{"stringbyabbreviatingwithtildeinpath", home})
  show("folder", lumetto.cmd.pathUtil{"stringbydeletinglastpathcomponent", home})

  -- Files, in a scratch folder of this applet.
  local scratch = "/tmp/lumetto-PathAndURL"
  lumetto.cmd.pathUtil{"remove", scratch}
  show("created", lumetto.cmd.pathUtil{"createdirectory", scratch .. "/notes/old"})
  show("copied", lumetto.cmd.pathUtil{"copy", scratch .. "/notes", scratch .. "/backup"})
  show("copy again", lumetto.cmd.pathUtil{"copy", scratch .. "/notes", scratch .. "/backup"})
  lumetto.cmd.pathUtil{"duplicate", scratch .. "/backup"}
  show("names", table.concat(lumetto.cmd.pathUtil{"contentsofdirectory", scratch}, ", "))
  show("folders", table.concat(lumetto.cmd.pathUtil{"contentsofdirectory", scratch, "dirOnly"}, ", "))
  -- A custom icon for a folder, from an image path or URL: 1 when the desktop kept it
  -- (on Linux, GTK file managers show it where the gvfs metadata service runs).
  show("icon set", lumetto.cmd.pathUtil{"seticon", scratch .. "/notes",
                                        applet.resourcesFolderPath .. "folder.svg"})
  show("removed", lumetto.cmd.pathUtil{"remove", scratch})

  -- Dates: typed text answers whole seconds, a time record seconds with fractions.
  show("until tomorrow", lumetto.cmd.dateUtil{"secondsuntildate", "tomorrow"})
  show("until in 90 minutes", lumetto.cmd.dateUtil{"secondsuntildate", "in 90 minutes"})
  show("until the next full minute", lumetto.cmd.dateUtil{"secondsuntildate", {second = 0}})
  show("until 'soon-ish'", lumetto.cmd.dateUtil{"secondsuntildate", "soon-ish"})

  return {menubaritemtitle = "PathAndURL"}
end
