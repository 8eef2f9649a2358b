local words = {}
for i = 1, 200000 do
    words[#words + 1] = (i % 2 == 1 and "Key-" or "KEY-") .. (i * 7919 % 200003)
end
table.sort(words, function(a, b) return a:upper() < b:upper() end)
local hits, same = 0, 0
for _, w in ipairs(words) do
    local l = w:lower()
    if string.find(l, "key-1", 1, true) then hits = hits + 1 end
    if l == "key-12345" then same = same + 1 end
end
print(#words .. " " .. words[1] .. " " .. words[#words] .. " " .. hits .. " " .. same)
