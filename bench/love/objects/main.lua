-- 10,000 objects whose update adds to two fields and calls a function, for
-- the number of frames given as the first argument; love.draw is empty.
-- Prints the frames it ran and quits, as the runner's controller does.
local frames = 100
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
local done = 0

function love.load(args)
  frames = tonumber(args[1]) or frames
  for i = 1, 10000 do
    objects[i] = setmetatable({a = 0, b = 0}, Object)
  end
end

function love.update(dt)
  for i = 1, #objects do
    objects[i]:step()
  end
  done = done + 1
  if done >= frames then
    print(done)
    love.event.quit()
  end
end

function love.draw()
end
