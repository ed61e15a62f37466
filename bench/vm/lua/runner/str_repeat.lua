-- A 1 MiB text made by one string.rep of a 64-byte piece, arg[1] times.
local rounds = assert(tonumber(arg[1]), "the round count")
local p = string.rep("0123456789abcdef", 4)
local s
for _ = 1, rounds do
  s = string.rep(p, 16384)
end
print(#s)
