-- Writes N u32 values with string.pack and reads them back with
-- string.unpack, summing them: the peer of the buffer_u32 package. Values are
-- packed into blocks of 4096 so that the collector sees short-lived strings
-- rather than a table of N of them.
local n = tonumber(arg[1]) or 10000000
local pack, unpack, concat = string.pack, string.unpack, table.concat
local blocks, block, k = {}, {}, 0
for i = 0, n - 1 do
  k = k + 1
  block[k] = pack("<I4", i)
  if k == 4096 then
    blocks[#blocks + 1] = concat(block)
    k = 0
  end
end
blocks[#blocks + 1] = concat(block, "", 1, k)
local s = concat(blocks)
blocks, block = nil, nil
local sum, at, v = 0, 1, 0
for _ = 1, n do
  v, at = unpack("<I4", s, at)
  sum = sum + v
end
print(sum)
