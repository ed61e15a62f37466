-- 1,000,000 numbers of the Park-Miller generator into a table, unsorted, arg[1]
-- times over: the floor under the two sort rows.
local rounds = assert(tonumber(arg[1]), "the round count")
local n = 1000000
local a = {}
for _ = 1, rounds do
  local x = 1
  for i = 1, n do
    x = x * 16807 % 2147483647
    a[i] = x
  end
end
print(a[n])
