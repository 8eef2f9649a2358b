local a, b = {}, {}
for i = 1, 1000000 do a[#a + 1] = i; b[#b + 1] = i + 500000 end
local c = {}
for i = 1, #a do c[#c + 1] = a[i] end
for i = 1, #b do c[#c + 1] = b[i] end
local function union(x, y)
  local seen, out = {}, {}
  for _, t in ipairs({x, y}) do
    for i = 1, #t do
      local v = t[i]
      if not seen[v] then seen[v] = true; out[#out + 1] = v end
    end
  end
  return out
end
local function unique(x) return union(x, {}) end
print(#union(a, b) .. " " .. #unique(c))
