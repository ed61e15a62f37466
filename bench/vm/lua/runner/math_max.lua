-- 100,000,000 calls of math.max of two numbers, keeping the last result.
local s
for i = 0, 99999999 do
  s = math.max(i, 0.5)
end
print(s)
