-- 100,000,000 calls of math.sin, keeping the last result.
local s
for i = 0, 99999999 do
  s = math.sin(i)
end
print(s)
