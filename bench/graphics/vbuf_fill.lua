-- The Lua side of the vertex-buffer build benchmark (bench/graphics/compare_vbuf.py):
-- the floats of TRIANGLES 8-pixel triangles (x, y and a colour per vertex,
-- as bench/graphics/vbuf_game.cpp writes them) filled into a table, FRAMES times
-- after one to warm up. Prints the mean milliseconds per fill.
-- Usage: lua5.4 vbuf_fill.lua TRIANGLES FRAMES
local triangles = tonumber(arg[1]) or 33333
local frames = tonumber(arg[2]) or 30
local function fill()
  local t = {}
  local n = 0
  for i = 0, triangles - 1 do
    local x = (i * 37) % 1016
    local y = (i * 53) % 760
    t[n + 1], t[n + 2], t[n + 3] = x, y, 0xFFFFFF
    t[n + 4], t[n + 5], t[n + 6] = x + 8, y, 0xFFFFFF
    t[n + 7], t[n + 8], t[n + 9] = x, y + 8, 0xFFFFFF
    n = n + 9
  end
  return t
end
fill()
local start = os.clock()
for _ = 1, frames do fill() end
print(string.format("%.3f", (os.clock() - start) * 1000 / frames))
