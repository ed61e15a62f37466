-- a holds 0 .. 999; 20,000 rounds of a loop over its length adding each element.
local a = {}
for i = 0, 999 do a[i + 1] = i end
local s = 0
for r = 1, 20000 do
  for i = 1, #a do
    s = s + a[i]
  end
end
print(s)
