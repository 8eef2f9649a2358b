local function index_of(list, value)
    for i, v in ipairs(list) do
        if v == value then return i end
    end
    return nil
end

local names = {}
for i = 1, 1000 do names[#names + 1] = "item-" .. (i * 7919 % 10007) end
local wanted = {}
for j = 1, 100 do wanted[#wanted + 1] = "item-" .. (j * 10 * 7919 % 10007) end
local total = 0
for _ = 1, 500 do
    for _, w in ipairs(wanted) do total = total + index_of(names, w) end
end
local parts = {}
for i = 1, 100000 do parts[#parts + 1] = "w" .. i .. " " end
local text = table.concat(parts)
for j = 1, 3000 do
    total = total + string.find(text, "w" .. (j * 331 % 100000 + 1) .. " ", 1, true)
    total = total % 999983
end
print(total)
