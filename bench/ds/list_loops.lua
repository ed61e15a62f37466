-- The loops of list.lua without the table: the interpreter floor of that workload.
local rounds = tonumber(arg[1]) or 1
local n = 1000000
local s, c
for _ = 1, rounds do
  c = 0
  for i = 0, n - 1 do
    c = i
  end
  local j = 0
  s = 0
  for _ = 1, n do
    j = (j + 7919) % n
    s = s + j
  end
end
print(s + c - c)
