-- Lua strings are immutable and s = s .. "ab" copies the whole string each
-- time; its string builder is a table of pieces joined once.
local parts = {}
for _ = 1, 1000000 do parts[#parts + 1] = "ab" end
local s = table.concat(parts)
print(#s)
