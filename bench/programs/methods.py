class Account:
    def __init__(self, id):
        self.balance = id
        self.ops = 0

    def deposit(self, amount, fee=None):
        self.balance = self.balance + amount
        if fee is not None:
            self.balance = self.balance - fee
        self.ops = self.ops + 1
        return self.balance

    def withdraw(self, amount):
        if amount > self.balance:
            return 0
        self.balance = self.balance - amount
        self.ops = self.ops + 1
        return amount

def main():
    accounts = [Account(i) for i in range(1, 11)]
    total = 0
    for i in range(1, 300001):
        acct = accounts[i % 10]
        if i % 3 == 0:
            acct.deposit(i % 100, 1)
        else:
            acct.deposit(i % 50)
        w = acct.withdraw(i % 70)
        total = total + w
    for acct in accounts:
        total = total + acct.balance + acct.ops
    print(total)

main()
