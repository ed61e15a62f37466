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

-- The stock loop, less its millisecond's sleep at the end of each frame: the
-- runner at game speed 0 paces nothing, so neither does its peer, and the
-- wall clock times work on both sides. A second argument "stock" keeps the
-- stock loop, sleep and all, for the figure against LÖVE as it ships.
local stock_run = love.run
function love.run()
  if love.arg.parseGameArguments(arg)[2] == "stock" then return stock_run() end
  if love.load then love.load(love.arg.parseGameArguments(arg), arg) end
  if love.timer then love.timer.step() end
  local dt = 0
  return function()
    if love.event then
      love.event.pump()
      for name, a, b, c, d, e, f in love.event.poll() do
        if name == "quit" then
          if not love.quit or not love.quit() then
            return a or 0
          end
        end
        love.handlers[name](a, b, c, d, e, f)
      end
    end
    if love.timer then dt = love.timer.step() end
    if love.update then love.update(dt) end
    if love.graphics and love.graphics.isActive() then
      love.graphics.origin()
      love.graphics.clear(love.graphics.getBackgroundColor())
      if love.draw then love.draw() end
      love.graphics.present()
    end
  end
end
