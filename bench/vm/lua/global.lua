-- Reading and writing a global variable 10,000,000 times.
g = 0
local i = 0
while i < 10000000 do
  g = g + 1
  i = i + 1
end
assert(g == 10000000)
