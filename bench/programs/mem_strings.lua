local b = {}
for i = 1, 1000000 do b[#b + 1] = "k" .. i end
local total = 0
for _, s in ipairs(b) do total = total + #s end
print(#b .. " " .. total)
