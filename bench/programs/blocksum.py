def weigh(b):
    i = 1
    t = 0
    while i <= len(b):
        t = t + b[i - 1]
        if not i >= len(b):
            t = t + 1
        i = i + 1
    return t

b = [i * 7 % 13 for i in range(1, 1001)]
total = 0
for _ in range(1000):
    total = (total + weigh(b)) % 1000003
print(total)
