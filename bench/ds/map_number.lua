-- 1,000,000 stores by number key, then as many reads in a scattered order,
-- played as many rounds as the first argument says (default 1).
local rounds = tonumber(arg[1]) or 1
local N = 1000000
local s
for _ = 1, rounds do
  local t = {}
  for i = 0, N - 1 do t[i] = i end
  local j = 0
  s = 0
  for i = 0, N - 1 do
    j = (j + 7919) % N
    s = s + t[j]
  end
end
print(s)
