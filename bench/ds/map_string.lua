-- The keys "k000000" .. "k999999" from a table of digit strings, 1,000,000
-- stores by those keys, then as many reads in a scattered order, the stores
-- and reads played as many rounds as the first argument says (default 1).
local rounds = tonumber(arg[1]) or 1
local N = 1000000
local d = {}
for k = 0, 9 do d[k] = tostring(k) end
local keys, n = {}, 0
for a = 0, 9 do for b = 0, 9 do for c = 0, 9 do for e = 0, 9 do for f = 0, 9 do for g = 0, 9 do
  keys[n] = "k" .. d[a] .. d[b] .. d[c] .. d[e] .. d[f] .. d[g]
  n = n + 1
end end end end end end
local s
for _ = 1, rounds do
  local t = {}
  for i = 0, N - 1 do t[keys[i]] = i end
  local j = 0
  s = 0
  for i = 0, N - 1 do
    j = (j + 7919) % N
    s = s + t[keys[j]]
  end
end
print(s)
