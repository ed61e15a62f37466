-- A 1 MiB text cut into 131,072 pieces of 8 bytes with string.sub and joined
-- again with table.concat, arg[1] times.
local rounds = assert(tonumber(arg[1]), "the round count")
local t = string.rep(string.rep("0123456789abcdef", 4), 16384)
local s
for _ = 1, rounds do
  local pieces = {}
  for i = 0, 131071 do
    pieces[i + 1] = string.sub(t, i * 8 + 1, i * 8 + 8)
  end
  s = table.concat(pieces)
end
assert(s == t)
print(#s)
