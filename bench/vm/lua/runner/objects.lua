-- 10,000 objects whose step adds to two fields and calls a function, for the
-- number of steps given as the first argument (the runner's step event).
local steps = tonumber(arg[1]) or 100
local function touch(v)
  return v + 1
end
local Object = {}
Object.__index = Object
function Object:step()
  self.a = self.a + 1
  self.b = self.b + 2
  touch(self.a)
end
local objects = {}
for i = 1, 10000 do
  objects[i] = setmetatable({a = 0, b = 0}, Object)
end
for _ = 1, steps do
  for i = 1, #objects do
    objects[i]:step()
  end
end
print(objects[1].a)
