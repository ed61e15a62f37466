-- A loop adding 1..20,000,000 into a local.
local s = 0
local i = 1
while i <= 20000000 do
  s = s + i
  i = i + 1
end
assert(s == 200000010000000)
