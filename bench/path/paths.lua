-- Walkers following smooth paths, as the runner's path motion does: the
-- paths (a data file written by compare_paths.py) are built into polylines
-- by the same subdivision, and each step every walker moves on by its speed
-- times the speed factor where it stands, restarts at the end, and takes the
-- point at its new fraction. Arguments: data file, steps.
local data = dofile(arg[1])
local steps = tonumber(arg[2]) or 100

local function piece(out, depth, ax, ay, as, bx, by, bs, cx, cy, cs)
  if depth <= 0 then return end
  local mx, my, ms = (ax + 2 * bx + cx) / 4, (ay + 2 * by + cy) / 4, (as + 2 * bs + cs) / 4
  if (bx - ax) ^ 2 + (by - ay) ^ 2 > 16 then
    piece(out, depth - 1, ax, ay, as, (ax + bx) / 2, (ay + by) / 2, (as + bs) / 2, mx, my, ms)
  end
  out[#out + 1] = {mx, my, ms}
  if (cx - bx) ^ 2 + (cy - by) ^ 2 > 16 then
    piece(out, depth - 1, mx, my, ms, (bx + cx) / 2, (by + cy) / 2, (bs + cs) / 2, cx, cy, cs)
  end
end

-- An open smooth path: the first point, the pieces between the midpoints,
-- the last point; then the distances along it.
local function build(points, precision)
  local a, out = #points, {}
  out[1] = {points[1][1], points[1][2], points[1][3]}
  for i = 1, a - 2 do
    local p0, p1, p2 = points[i], points[i + 1], points[i + 2]
    piece(out, precision, (p0[1] + p1[1]) / 2, (p0[2] + p1[2]) / 2, (p0[3] + p1[3]) / 2,
          p1[1], p1[2], p1[3], (p1[1] + p2[1]) / 2, (p1[2] + p2[2]) / 2, (p1[3] + p2[3]) / 2)
  end
  out[#out + 1] = {points[a][1], points[a][2], points[a][3]}
  local xs, ys, ss, ls = {}, {}, {}, {0}
  for k, p in ipairs(out) do
    xs[k], ys[k], ss[k] = p[1], p[2], p[3]
    if k > 1 then ls[k] = ls[k - 1] + math.sqrt((xs[k] - xs[k - 1]) ^ 2 + (ys[k] - ys[k - 1]) ^ 2) end
  end
  return {x = xs, y = ys, s = ss, l = ls, n = #out, length = ls[#out]}
end

-- x, y and speed at fraction t: the segment by binary search over the distances.
local function at(p, t)
  if t <= 0 then return p.x[1], p.y[1], p.s[1] end
  if t >= 1 then return p.x[p.n], p.y[p.n], p.s[p.n] end
  local d, l = t * p.length, p.l
  local lo, hi = 1, p.n - 1
  while lo < hi do
    local mid = (lo + hi + 1) // 2
    if l[mid] <= d then lo = mid else hi = mid - 1 end
  end
  local seg = l[lo + 1] - l[lo]
  if seg == 0 then return p.x[lo], p.y[lo], p.s[lo] end
  local f = (d - l[lo]) / seg
  return p.x[lo] + (p.x[lo + 1] - p.x[lo]) * f, p.y[lo] + (p.y[lo + 1] - p.y[lo]) * f,
         p.s[lo] + (p.s[lo + 1] - p.s[lo]) * f
end

local paths = {}
for k, points in ipairs(data.paths) do paths[k] = build(points, data.precision) end
local walkers = {}
for k = 0, data.walkers - 1 do
  local p = paths[k % #paths + 1]
  local x, y = at(p, 0)
  walkers[k + 1] = {path = p, speed = 1 + k % 7, pos = 0, x = x, y = y}
end
for _ = 1, steps do
  for i = 1, #walkers do
    local w = walkers[i]
    local p = w.path
    local _, _, f = at(p, w.pos)
    local pos = w.pos + f / 100 * w.speed / p.length
    if pos >= 1 then pos = 0 end
    w.pos = pos
    w.x, w.y = at(p, pos)
  end
end
print(walkers[1].x)
