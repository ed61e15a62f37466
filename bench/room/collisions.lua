-- The peer of bench/room/compare_collisions.py: n movers (16 x 16) and n / 10
-- solid walls (32 x 32) on a uniform grid of 64-pixel cells. Each step moves
-- every mover, files every box in the grid again, tests each mover against
-- the boxes of its cells and puts it back when it meets a wall.
local n, steps = tonumber(arg[1]), tonumber(arg[2])
local side = math.floor(4096 * math.sqrt(n / 10000.0))
local CELL = 64
local cols = side // CELL + 2

local x, y, w, h, hs, vs, wall = {}, {}, {}, {}, {}, {}, {}
local count = 0
local function add(px, py, size, solid)
  count = count + 1
  x[count], y[count], w[count], h[count], wall[count] = px, py, size, size, solid
  hs[count] = px % 5 - 2
  vs[count] = py % 5 - 2
end
for k = 0, n - 1 do add((k * 7919) % side, (k * 104729) % side, 16, false) end
for k = 0, n // 10 - 1 do add((k * 7919 + 5) % side, (k * 104729 + 155) % side, 32, true) end

local function cellOf(v)
  local c = v // CELL
  if c < 0 then c = 0 elseif c > cols - 1 then c = cols - 1 end
  return c
end

local hits = 0
for _ = 1, steps do
  local px, py = {}, {}
  for i = 1, n do
    px[i], py[i] = x[i], y[i]
    x[i], y[i] = x[i] + hs[i], y[i] + vs[i]
  end
  local grid = {}
  for i = 1, count do
    for cy = cellOf(y[i]), cellOf(y[i] + h[i] - 1) do
      for cx = cellOf(x[i]), cellOf(x[i] + w[i] - 1) do
        local key = cy * cols + cx
        local cell = grid[key]
        if not cell then cell = {}; grid[key] = cell end
        cell[#cell + 1] = i
      end
    end
  end
  for i = 1, n do
    local l, t, r, b = x[i], y[i], x[i] + 15, y[i] + 15
    local met = false
    for cy = cellOf(t), cellOf(b) do
      for cx = cellOf(l), cellOf(r) do
        local cell = grid[cy * cols + cx]
        if cell then
          for _, j in ipairs(cell) do
            if j ~= i and x[j] <= r and l <= x[j] + w[j] - 1 and y[j] <= b and t <= y[j] + h[j] - 1 and wall[j] then
              met = true
            end
          end
        end
      end
    end
    if met then
      hits = hits + 1
      x[i], y[i] = px[i], py[i]
    end
  end
end
print(hits)
