def make_adder(n):
    def add(x):
        return x + n
    return add

def make_weigher(k):
    def weigh(acc, x):
        return k * x + acc
    return weigh

def map_list(f, xs):
    out = []
    for x in xs:
        out.append(f(x))
    return out

def fold(f, acc, xs):
    for x in xs:
        acc = f(acc, x)
    return acc

def main():
    nums = list(range(1, 1001))
    total = 0
    for k in range(1, 6001):
        total = total + fold(make_weigher(k % 7 + 1), 0, map_list(make_adder(k), nums))
        total = total % 999983
    print(total)

main()
