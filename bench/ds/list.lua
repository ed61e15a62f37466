-- 1,000,000 appends, then 1,000,000 reads at positions 7919 apart (mod n).
local n = 1000000
local t = {}
for i = 0, n - 1 do
  t[#t + 1] = i
end
local s, j = 0, 0
for _ = 1, n do
  j = (j + 7919) % n
  s = s + t[j + 1]
end
print(s)
