-- The same 1,000,000 numbers sorted with table.sort; prints the largest.
local n = 1000000
local a, x = {}, 1
for i = 1, n do
  x = x * 16807 % 2147483647
  a[i] = x
end
table.sort(a)
print(a[n])
