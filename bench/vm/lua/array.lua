-- Filling an array of 1,000,000 numbers and summing it.
local a = {}
local i = 0
while i < 1000000 do
  a[i] = i
  i = i + 1
end
local s = 0
i = 0
while i < 1000000 do
  s = s + a[i]
  i = i + 1
end
assert(s == 499999500000)
