-- A 1 MiB text made by naive concatenation of 16,384 pieces of 64 bytes.
local p = string.rep("0123456789abcdef", 4)
local s = ""
for _ = 1, 16384 do
  s = s .. p
end
print(#s)
