-- 100,000,000 calls of math.sqrt, keeping the last result.
local s
for i = 0, 99999999 do
  s = math.sqrt(i)
end
print(s)
