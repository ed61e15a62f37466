-- 1,000,000 appends, then 1,000,000 reads at positions 7919 apart (mod n),
-- played as many rounds as the first argument says (default 1).
local rounds = tonumber(arg[1]) or 1
local n = 1000000
local s
for _ = 1, rounds do
  local t = {}
  for i = 0, n - 1 do
    t[#t + 1] = i
  end
  local j = 0
  s = 0
  for _ = 1, n do
    j = (j + 7919) % n
    s = s + t[j + 1]
  end
end
print(s)
