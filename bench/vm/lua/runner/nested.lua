-- An inner loop of four passes entered 5,000,000 times.
local s = 0
for r = 0, 5000000 - 1 do
  for i = 0, 3 do
    s = s + i
  end
end
print(s)
