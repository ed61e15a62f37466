-- The peer of the sequence benchmark: INSTANCES heads over the keyframes of
-- bench_sequence_game (20 tracks: 10 real of two channels, 10 colour of four
-- rows; three keyframes at frames 0, 20 and 45, interpolated), each head
-- advancing a frame a step and looping over 60 frames; every step each track
-- is evaluated by binary search and linear interpolation, and colours are
-- packed. Prints the mean milliseconds per step of STEPS steps.
-- Usage: lua5.4 sequences.lua INSTANCES STEPS
local instances = tonumber(arg[1])
local steps = tonumber(arg[2])
local length = 60

-- channel points: {times, values}
local function channel(times, values) return {t = times, v = values} end
local frames = {0, 20, 45}
local tracks = {}
for k = 0, 19 do
  local colour = k % 2 == 1
  local rows = {}
  if colour then
    for row = 0, 3 do
      local vs = {}
      for i = 0, 2 do
        local c = 0xFF000000 | (i * 0x404040 + k)
        local byte
        if row == 0 then byte = c >> 24 else byte = (c >> (8 * (row - 1))) & 0xFF end
        vs[i + 1] = byte / 255
      end
      rows[row + 1] = channel(frames, vs)
    end
  else
    for ch = 0, 1 do
      local vs = {}
      for i = 0, 2 do vs[i + 1] = k + i * 10 + ch end
      rows[ch + 1] = channel(frames, vs)
    end
  end
  tracks[k + 1] = {colour = colour, rows = rows}
end

local function lookup(c, h)
  local t, v = c.t, c.v
  local n = #t
  if t[1] > h then return v[1] end
  if h > t[n] then return v[n] end
  local lo, hi = 1, n + 1
  local mid = (lo + hi) // 2
  while mid ~= lo do
    if t[mid] > h then hi = mid else lo = mid end
    mid = (lo + hi) // 2
  end
  if lo == n then return v[lo] end
  local d = t[lo + 1] - t[lo]
  local u = d > 0 and (h - t[lo]) / d or 0
  return v[lo + 1] * u + (1 - u) * v[lo]
end

local heads = {}
for i = 1, instances do heads[i] = (i - 1) % 60 end
local sink, bits = 0.0, 0
local function step()
  for i = 1, instances do
    local h = heads[i] + 1
    if h >= length then h = math.fmod(math.fmod(h, length) + length, length) end
    heads[i] = h
    for k = 1, 20 do
      local tr = tracks[k]
      if tr.colour then
        local rows = tr.rows
        local a = math.floor(lookup(rows[1], h) * 255)
        local r = math.floor(lookup(rows[2], h) * 255)
        local g = math.floor(lookup(rows[3], h) * 255)
        local b = math.floor(lookup(rows[4], h) * 255)
        bits = bits ~ (r | (g << 8) | (b << 16) | (a << 24))
      else
        sink = sink + lookup(tr.rows[1], h) + lookup(tr.rows[2], h)
      end
    end
  end
end

step()
local t0 = os.clock()
for _ = 1, steps do step() end
local ms = (os.clock() - t0) * 1000 / steps
io.stderr:write(string.format("sink %s %d\n", tostring(sink), bits))
print(string.format("%.6f", ms))
