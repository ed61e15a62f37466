-- Filling an array of 1,000,000 numbers and summing it.
local a = {}
for i = 1, 1000000 do
  a[i] = i - 1
end
local s = 0
for i = 1, 1000000 do
  s = s + a[i]
end
print(s)
