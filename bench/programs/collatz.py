def steps_of(n):
    steps = 0
    while True:
        n = n // 2 if n % 2 == 0 else 3 * n + 1
        steps = steps + 1
        if n == 1:
            break
    return steps

total = 0
longest = 0
for i in range(1, 30001):
    s = steps_of(i)
    total = total + s
    if s > longest and s != 0:
        longest = s
print(total, longest)
