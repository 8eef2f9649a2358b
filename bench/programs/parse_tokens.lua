-- A 10 MB text of words, numbers and separators: one chunk of 1,000
-- tokens from a fixed generator, repeated.
local seps = {" ", ", ", ". ", "; ", "\n"}
local parts = {}
local x = 1
for i = 1, 1000 do
    x = (x * 75 + 74) % 65537
    if x % 3 == 0 then
        parts[#parts + 1] = tostring(x)
    else
        local from = x % 20
        parts[#parts + 1] = string.sub("abcdefghijklmnopqrstuvwxyz", from + 1, from + 2 + x % 5)
    end
    parts[#parts + 1] = seps[x % 5 + 1]
end
local chunk = table.concat(parts)
local text = string.rep(chunk, 10000000 // #chunk + 1)
local tokens = {}
for t in string.gmatch(text, "%w+") do tokens[#tokens + 1] = t end
print(#tokens .. " " .. tokens[#tokens])
