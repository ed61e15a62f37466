-- 5,000,000 updates of two fields of one object.
local o = {a = 0, b = 0}
for _ = 1, 5000000 do
  o.a = o.a + 1
  o.b = o.b + 2
end
print(o.a + o.b)
