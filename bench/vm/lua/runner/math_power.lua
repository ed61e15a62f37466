-- 100,000,000 calls of math power (the ^ operator is Lua's pow), keeping the last result.
local s
for i = 0, 99999999 do
  s = i ^ 1.5
end
print(s)
