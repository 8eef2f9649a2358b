-- The array keeps the values in order; `where` maps each value to its
-- position, which is what find on a hash! answers.
local function build(n)
  local values, where = {}, {}
  for i = 1, n do
    values[#values + 1] = i
    if where[i] == nil then where[i] = #values end
  end
  return {values = values, where = where}
end

local function lookups(h, n, count)
  local where = h.where
  local total = 0
  local k = 0
  for _ = 1, count do
    k = (k + 7919) % n
    total = (total + where[k + 1]) % 1000003
  end
  return total
end

local small = build(1000)
local big = build(1000000)
print(lookups(small, 1000, 1000000))
print(lookups(big, 1000000, 1000000))
