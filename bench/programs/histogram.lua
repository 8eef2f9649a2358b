local n = 1000000
local m = 1000
local data = {}
local x = 1
for i = 1, n do
    x = (x * 75 + 74) % 65537
    data[#data + 1] = x
end
local hist = {}
for k = 1, m do hist[k] = 0 end
for _, v in ipairs(data) do
    local k = v % m + 1
    hist[k] = hist[k] + 1
end
for i = 2, n do
    data[i] = (data[i - 1] + data[i]) % 1000003
end
local best, top = 0, 0
for k = 1, m do
    local c = hist[k]
    if c > best then
        best = c
        top = k
    end
end
print(best .. " " .. top .. " " .. data[n])
