-- A 1 MiB text made by one string.rep of a 64-byte piece, 100 times.
local p = string.rep("0123456789abcdef", 4)
local s
for _ = 1, 100 do
  s = string.rep(p, 16384)
end
print(#s)
