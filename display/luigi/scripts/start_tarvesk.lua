-- The product's test screen, started by the power key: a menu of tests run
-- through jur, with the last result below them. stop.lua ends it.
screen.init()
jur("dtch=3") -- press and release reports reach the buttons

local menu = canvas.new()
canvas.add(menu, label.new("Tarvesk tests"))
local result = label.new("Result: -")

local function show(name, word, text)
  label.set_text(result, name .. ": " .. tostring(word) .. (text and (" " .. text) or ""))
end

local leds = false
local function led_test()
  leds = not leds
  return jur(leds and "lctr=13,1,127" or "lctr=13,0")
end

-- The pattern stays on the panel until the next press or key.
local pattern = custom.new()
custom.set_event_touch(pattern, function(x, y, state)
  if state == 1 then taboret.pop() end
end)
custom.set_event_key(pattern, function(code, state)
  if state == 2 then taboret.pop() end
end)
local function pattern_test()
  local word, text = jur("dpat=1")
  taboret.push(pattern)
  return word, text
end

-- Every touch leaves a mark until a key ends the trace.
local trace = custom.new()
local points = {}
custom.set_event_draw(trace, function()
  screen.rectangle(0, 0, screen.get_width(), screen.get_height(), 0xFFFFFF, 0xFFFFFF, 1)
  screen.print("Trace: a key ends it", 8, 8, 0)
  for _, p in ipairs(points) do
    screen.rectangle(math.max(p[1] - 4, 0), math.max(p[2] - 4, 0), 9, 9, 0x0000FF, 0x0000FF, 1)
  end
end)
custom.set_event_touch(trace, function(x, y, state)
  if #points >= 500 then table.remove(points, 1) end
  points[#points + 1] = {x, y}
end)
custom.set_event_key(trace, function(code, state)
  if state ~= 2 then return end
  jur("dtch=3")
  taboret.pop()
  show("Touch trace", "OK", #points .. " points")
end)
local function trace_test()
  points = {}
  taboret.push(trace)
  return jur("dtch=2")
end

for _, t in ipairs({{"LEDs", led_test}, {"Display pattern", pattern_test}, {"Touch trace", trace_test}}) do
  canvas.add(menu, button.new(t[1], function() show(t[1], t[2]()) end))
end
canvas.add(menu, result)
taboret.push(menu)
