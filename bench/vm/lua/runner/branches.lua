-- j steps through 0..999 by 7919; the even ones are added into s.
local s, j = 0, 0
for i = 0, 50000000 - 1 do
  j = (j + 7919) % 1000
  if j % 2 == 0 then s = s + j end
end
print(s)
