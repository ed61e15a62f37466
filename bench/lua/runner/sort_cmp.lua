-- The same 1,000,000 numbers sorted with table.sort and a comparator function.
local n = 1000000
local a, x = {}, 1
for i = 1, n do
  x = x * 16807 % 2147483647
  a[i] = x
end
table.sort(a, function(p, q) return p < q end)
print(a[n])
