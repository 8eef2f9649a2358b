local b = {}
for _ = 1, 1000000 do b[#b + 1] = math.random(1, 1000000) end
table.sort(b)
print(#b)
