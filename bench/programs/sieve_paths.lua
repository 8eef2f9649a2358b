local n = 2000000
local flags = {}
for k = 1, n do flags[k] = true end
flags[1] = false
local i = 2
while i * i <= n do
    if flags[i] then
        local j = i * i
        while j <= n do
            flags[j] = false
            j = j + i
        end
    end
    i = i + 1
end
local count = 0
for _, f in ipairs(flags) do
    if f then count = count + 1 end
end
print(count)
