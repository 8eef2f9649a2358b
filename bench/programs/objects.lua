local total = 0
for _ = 1, 200000 do
    local o = {a = 1, b = 2}
    o.a = o.a + 1
    o.b = o.a * o.b
    total = total + o.b
end
print(total)
