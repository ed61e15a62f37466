-- The loops of list.lua without the table: the interpreter floor of that workload.
local n = 1000000
local c = 0
for i = 0, n - 1 do
  c = i
end
local s, j = 0, 0
for _ = 1, n do
  j = (j + 7919) % n
  s = s + j
end
print(s + c - c)
