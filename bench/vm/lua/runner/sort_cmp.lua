-- The same 1,000,000 numbers sorted with table.sort and a comparator function,
-- arg[1] times over (the table filled again each round).
local rounds = assert(tonumber(arg[1]), "the round count")
local n = 1000000
local a = {}
for _ = 1, rounds do
  local x = 1
  for i = 1, n do
    x = x * 16807 % 2147483647
    a[i] = x
  end
  table.sort(a, function(p, q) return p < q end)
end
print(a[n])
