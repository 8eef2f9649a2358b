local names = {}
for i = 1, 1000 do names[#names + 1] = "item-" .. (i * 7919 % 10007) end
local wanted = {}
for j = 1, 100 do wanted[#wanted + 1] = "item-" .. (j * 10 * 7919 % 10007) end
local total = 0
for _ = 1, 50 do
    for _, w in ipairs(wanted) do
        for _, n in ipairs(names) do
            if n == w then total = total + 1 end
        end
    end
end
print(total)
