local function make_scaler(k)
    return function(x)
        if x > 500 then return x * k - 1 else return x * k + 1 end
    end
end

local total = 0
for i = 1, 200000 do
    local f = make_scaler(i % 13)
    total = total + f(i % 1000)
    total = total % 999983
end
print(total)
