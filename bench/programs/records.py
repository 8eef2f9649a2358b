class Pos:
    def __init__(self, x, y):
        self.x = x
        self.y = y

class Record:
    def __init__(self, i):
        self.id = i
        self.name = "item"
        self.qty = i % 10
        self.price = 3
        self.pos = Pos(i, 2)
        self.tags = None

def main():
    total = 0
    for i in range(1, 100001):
        r = Record(i)
        r.qty = r.qty + 1
        r.pos.x = r.pos.x + r.pos.y
        total = (total + r.qty * r.price + r.pos.x) % 1000003
    print(total)

main()
