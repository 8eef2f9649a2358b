local s = 0.0
local sign = 1.0
local d = 1.0
for _ = 1, 10000000 do
    s = s + sign / d
    sign = -sign
    d = d + 2.0
end
print(math.floor(s * 4.0 * 100000000.0))
