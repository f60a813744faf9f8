-- Ends the product's test screen: touch reports and LEDs off, every screen
-- taken off the stack (the panel is left white).
jur("dtch=0")
jur("lctr=13,0")
for _ = 1, 32 do taboret.pop() end
