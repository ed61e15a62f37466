-- Reading and writing a global variable 10,000,000 times.
g = 0
for _ = 1, 10000000 do
  g = g + 1
end
print(g)
