-- 50,000,000 calls of a small three-argument function.
local function add3(a, b, c)
  return a + b + c
end
local s = 0
for i = 0, 49999999 do
  s = s + add3(i, 1, 2)
end
print(s)
