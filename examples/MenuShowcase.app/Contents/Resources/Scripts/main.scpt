-- MenuShowcase: one menu that uses every directive of menu text, a pop-up menu chosen
-- from it, and a context menu on a right click.
property{chosen = "nothing yet", checked = true}

local function menu(applet)
  local dot = applet.resourcesFolderPath .. "dot.svg"
  return {
    "---imageMaxWidth 16",                    -- later images fit into 16 x 16 points
    "---imageMaxHeight 16",
    "---fontSize 13",                         -- accepted, changes nothing
    "---baseURL https://example.invalid/",    -- base of the HTML titles below
    "Last chosen: " .. chosen, "---disable",
    "Checked item", "---state " .. (checked and "on" or "off"), "---tag 1",
    "Mixed item", "---state mixed", "---tag 2",
    "---separatorItem",
    "With an image", "---image " .. dot, "---tag 3",
    -- An installed application by name or desktop id: TextEdit is one on the simulated
    -- desktop; on Linux name one of yours ("xterm", "org.gnome.TextEditor" ...).
    "With an application icon", "---icon TextEdit", "---tag 4",
    "Styled", "---html <b>Bold</b>, <i>italic</i> and <font color=\"red\">red</font>", "---tag 5",
    "---title ---a title that starts with hyphens", "---tag 6",
    "Show a pop-up menu", "---tag 10",
    "More", "---submenu",
      "Inside", "---tag 7",
      "Deeper", "---submenu",
        "Deepest", "---tag 8",
      "---end submenu",
    "---end submenu",
  }
end

function doRun(front, applet)
  return {menubaritemtitle = "Showcase", menubaritemtooltip = "Every menu directive",
          menuitemlist = menu(applet)}
end

function doSelectMenuItem(title, tag, front, applet)
  print("chose " .. title .. " (tag " .. tag .. ")")
  chosen = title
  if tag == 1 then checked = not checked end
  local result = {menuitemlist = menu(applet)}
  if tag == 10 then result.popupmenuitemlist = {"A pop-up item", "---tag 20"} end
  return result
end

function doRightClickMenuBarItem(front, applet)
  return {contextmenuitemlist = {"---contextMenuPositionX center", "---contextMenuPositionY top",
                                 "A context menu item", "---tag 30"}}
end

function doMenuDidClose() print("menu closed") end
