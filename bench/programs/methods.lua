local Account = {}
Account.__index = Account

function Account.new(id)
    return setmetatable({balance = id, ops = 0}, Account)
end

function Account:deposit(amount, fee)
    self.balance = self.balance + amount
    if fee ~= nil then self.balance = self.balance - fee end
    self.ops = self.ops + 1
    return self.balance
end

function Account:withdraw(amount)
    if amount > self.balance then return 0 end
    self.balance = self.balance - amount
    self.ops = self.ops + 1
    return amount
end

local accounts = {}
for i = 1, 10 do accounts[i] = Account.new(i) end
local total = 0
for i = 1, 300000 do
    local acct = accounts[i % 10 + 1]
    if i % 3 == 0 then acct:deposit(i % 100, 1) else acct:deposit(i % 50) end
    local w = acct:withdraw(i % 70)
    total = total + w
end
for _, acct in ipairs(accounts) do total = total + acct.balance + acct.ops end
print(total)
