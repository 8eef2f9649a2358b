def build(n):
    m = {}
    for i in range(1, n + 1):
        m[i] = i % 100
    return m

def lookups(m, n, count):
    total = 0
    k = 0
    for _ in range(count):
        k = (k + 7919) % n
        key = k + 1
        total = total + m.get(key) + m[key]
    return total

def main():
    small = build(1000)
    big = build(1000000)
    print(lookups(small, 1000, 1000000))
    print(lookups(big, 1000000, 1000000))

main()
