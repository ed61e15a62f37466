-- The peer of compare_lua.py's instances part: no frame pacing, a 640x480
-- window, nothing the workload does not use.
function love.conf(t)
  t.window.width = 640
  t.window.height = 480
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.modules.touch = false
  t.modules.video = false
end
