local function make_adder(n)
    return function(x) return x + n end
end

local function make_weigher(k)
    return function(acc, x) return k * x + acc end
end

local function map_list(f, xs)
    local out = {}
    for _, x in ipairs(xs) do out[#out + 1] = f(x) end
    return out
end

local function fold(f, acc, xs)
    for _, x in ipairs(xs) do acc = f(acc, x) end
    return acc
end

local nums = {}
for i = 1, 1000 do nums[#nums + 1] = i end
local total = 0
for k = 1, 6000 do
    total = total + fold(make_weigher(k % 7 + 1), 0, map_list(make_adder(k), nums))
    total = total % 999983
end
print(total)
