local function piece(word, i)
    return word .. ":" .. i .. ","
end

local parts = {}
for i = 1, 1500000 do parts[#parts + 1] = piece("key", i % 1000) end
local out = table.concat(parts)
print(#out)
