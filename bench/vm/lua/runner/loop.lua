-- A loop adding 1..20,000,000 into a local.
local s = 0
for i = 1, 20000000 do
  s = s + i
end
print(s)
