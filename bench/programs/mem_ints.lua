local b = {}
for i = 1, 1000000 do b[#b + 1] = i * 7 % 1000003 end
local total = 0
for _, x in ipairs(b) do total = total + x % 1000 end
print(#b .. " " .. total)
