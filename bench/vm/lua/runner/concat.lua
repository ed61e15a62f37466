-- 100,000 string concatenations (printed: the runner has no string_length yet).
local s = ""
for _ = 1, 100000 do
  s = s .. "x"
end
print(s)
