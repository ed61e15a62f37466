-- 1,000,000 stores by number key, then as many reads in a scattered order.
local N = 1000000
local t = {}
for i = 0, N - 1 do t[i] = i end
local s, j = 0, 0
for i = 0, N - 1 do
  j = (j + 7919) % N
  s = s + t[j]
end
print(s)
