-- arg[1] texts joined from constants and numbers' texts, one at a time.
local count = assert(tonumber(arg[1]), "the text count")
local s
for i = 0, count - 1 do
  s = "x: " .. tostring(i) .. ", y: " .. tostring(i) .. "!"
end
print(#s)
