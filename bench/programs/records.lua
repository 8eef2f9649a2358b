local total = 0
for i = 1, 100000 do
    local r = {id = i, name = "item", qty = i % 10, price = 3, pos = {x = i, y = 2}, tags = nil}
    r.qty = r.qty + 1
    r.pos.x = r.pos.x + r.pos.y
    total = (total + r.qty * r.price + r.pos.x) % 1000003
end
print(total)
