local function steps_of(n)
    local steps = 0
    repeat
        if n % 2 == 0 then n = n // 2 else n = 3 * n + 1 end
        steps = steps + 1
    until n == 1
    return steps
end

local total, longest = 0, 0
for i = 1, 30000 do
    local s = steps_of(i)
    total = total + s
    if s > longest and s ~= 0 then longest = s end
end
print(total .. " " .. longest)
