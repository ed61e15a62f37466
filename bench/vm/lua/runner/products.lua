-- A loop adding i * 3 for i = 1..50,000,000 into a local.
local s = 0
for i = 1, 50000000 do
  s = s + i * 3
end
print(s)
