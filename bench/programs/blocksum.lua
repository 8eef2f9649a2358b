local function weigh(b)
    local i, t = 1, 0
    while i <= #b do
        t = t + b[i]
        if not (i >= #b) then t = t + 1 end
        i = i + 1
    end
    return t
end

local b = {}
for i = 1, 1000 do b[i] = i * 7 % 13 end
local total = 0
for _ = 1, 1000 do total = (total + weigh(b)) % 1000003 end
print(total)
