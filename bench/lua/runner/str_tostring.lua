-- 1,000,000 texts of reals, one in seven of them whole numbers.
local s
for i = 0, 999999 do
  s = tostring(i / 7)
end
print(s)
