-- 1,000,000 texts of reals, one in seven of them whole numbers, arg[1] times.
local rounds = assert(tonumber(arg[1]), "the round count")
local s
for _ = 1, rounds do
  for i = 0, 999999 do
    s = tostring(i / 7)
  end
end
print(s)
