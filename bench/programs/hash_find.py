# The list keeps the values in order; the dict maps each value to its
# 1-based position, which is what find on a hash! answers.
def build(n):
    values = []
    where = {}
    for i in range(1, n + 1):
        values.append(i)
        where.setdefault(i, len(values))
    return values, where

def lookups(h, n, count):
    where = h[1]
    total = 0
    k = 0
    for _ in range(count):
        k = (k + 7919) % n
        total = (total + where[k + 1]) % 1000003
    return total

def main():
    small = build(1000)
    big = build(1000000)
    print(lookups(small, 1000, 1000000))
    print(lookups(big, 1000000, 1000000))

main()
