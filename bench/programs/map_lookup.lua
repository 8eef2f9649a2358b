local function build(n)
  local m = {}
  for i = 1, n do
    m[i] = i % 100
  end
  return m
end

local function lookups(m, n, count)
  local total = 0
  local k = 0
  for _ = 1, count do
    k = (k + 7919) % n
    local key = k + 1
    total = total + m[key] + m[key]
  end
  return total
end

local small = build(1000)
local big = build(1000000)
print(lookups(small, 1000, 1000000))
print(lookups(big, 1000000, 1000000))
