-- 1,000,000 numbers of the Park-Miller generator into a table, unsorted:
-- the floor under the two sort rows.
local n = 1000000
local a, x = {}, 1
for i = 1, n do
  x = x * 16807 % 2147483647
  a[i] = x
end
print(a[n])
