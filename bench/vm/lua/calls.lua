-- 1,000,000 calls of a small three-argument function.
local function add3(a, b, c)
  return a + b + c
end
local s = 0
local i = 0
while i < 1000000 do
  s = s + add3(i, 1, 2)
  i = i + 1
end
assert(s == 499999500000 + 3000000)
