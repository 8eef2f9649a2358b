-- A 10 MB text of records like "id=4213;name=ghijk;price=213": one chunk
-- of 1,000 records from a fixed generator, repeated.
local letters = "abcdefghijklmnopqrstuvwxyz"
local parts = {}
local x = 1
for i = 1, 1000 do
    x = (x * 75 + 74) % 65537
    local from = x % 20
    parts[#parts + 1] = "id=" .. x .. ";name=" .. string.sub(letters, from + 1, from + 3 + x % 5) ..
        ";price=" .. (x % 1000) .. "\n"
end
local chunk = table.concat(parts)
local text = string.rep(chunk, 10000000 // #chunk + 1)
-- Each record: past "name=", its value up to ";", past "price=", its value
-- up to the end of the line.
local fields = {}
local pos = 1
while true do
    local _, i = string.find(text, "name=", pos, true)
    if not i then break end
    local j = string.find(text, ";", i + 1, true)
    if not j then break end
    fields[#fields + 1] = string.sub(text, i + 1, j - 1)
    local _, k = string.find(text, "price=", j, true)
    if not k then break end
    local e = string.find(text, "\n", k + 1, true)
    if not e then break end
    fields[#fields + 1] = string.sub(text, k + 1, e - 1)
    pos = e
end
print(#fields .. " " .. fields[#fields - 1] .. " " .. fields[#fields])
