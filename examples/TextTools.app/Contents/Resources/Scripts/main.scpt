-- TextTools: the text utility and regular expression commands, each tried once and
-- printed, so an author can see what every sub-command answers.

-- Renders any answer: lists in [], records in {} with their keys sorted, missing value.
local function show(v)
  if v == nil then return "(no answer)" end
  if v == lumetto.missing then return "missing value" end
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  local keys, n = {}, #v
  for k in pairs(v) do if type(k) ~= "number" or k > n then keys[#keys + 1] = k end end
  local parts = {}
  if #keys == 0 then
    for i = 1, n do parts[i] = show(v[i]) end
    return "[" .. table.concat(parts, ", ") .. "]"
  end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, ", ") .. "}"
end

local function try(label, answer) print(label .. " -> " .. show(answer)) end

local function textUtil(...) return lumetto.cmd.textUtil{...} end
local function re(...) return lumetto.cmd.re{...} end      -- subject, then pattern
local function regex(...) return lumetto.cmd.regex{...} end -- pattern, then subject

function doRun(frontApp, applet)
  lumetto.cmd.applyHandlerResult{menubaritemtitle = "Text"}
  print("-- text utility")
  try("lowercasestring", textUtil("lowercasestring", "ÀLPHA Straße"))
  try("uppercasestring", textUtil("uppercasestring", "straße"))
  try("capitalizedstring", textUtil("capitalizedstring", "hello wORLD-wide"))
  try("printfint %05d 42", textUtil("printfint", "%05d", 42))
  try("printffloat %.3f", textUtil("printffloat", "%.3f", math.pi))
  try("printfint %s (refused)", textUtil("printfint", "%s", 1))
  try("parsejson", textUtil("parsejson", '{"name":"lumetto","tags":["a","b"],"ok":true,"n":null}'))
  try("parsejson lone number", textUtil("parsejson", "42"))
  try("parsexml", textUtil("parsexml", [[
<feed version="2">
  <entry id="1">first</entry>
  <entry id="2">second</entry>
  <empty/>
</feed>]]))
  try("apppath TextEdit", textUtil("apppath", "TextEdit"))
  try("apppath Nowhere", textUtil("apppath", "Nowhere"))

  print("-- regular expressions")
  try("ismatched B in abc", re("ismatched", "abc", "B"))
  try("ismatched (?i)B in abc", re("ismatched", "abc", "(?i)B"))
  try("matchedlist", re("matchedlist", "a1b22c333", "\\d+"))
  try("capture 2", re("capture", "user@example.org", "(\\w+)@([\\w.]+)", 2))
  try("capture {0,1}", re("capture", "user@example.org", "(\\w+)@([\\w.]+)", {0, 1}))
  try("split", re("split", "a,b,,c,", ","))
  try("split keeping groups", re("split", "a1b2c", "(\\d)"))
  try("replace (long form)", regex("replace", "(\\d+)-(\\d+)-(\\d+)", "2026-12-18", "$3/$2/$1"))
  try("empty pattern", re("matchedlist", "ab", ""))
  try("invalid pattern", re("ismatched", "abc", "("))
end

-- Clicking the menu-bar item looks the application up again: in the headless console,
-- "install-app /Applications/Notes.app" then "click" shows the catalogue at work.
function doClickMenuBarItem(frontApp, applet)
  try("apppath Notes", textUtil("apppath", "Notes"))
end

function doQuit(frontApp, applet)
  print("TextTools done")
end
