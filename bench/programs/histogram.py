def main():
    n = 1000000
    m = 1000
    data = []
    x = 1
    for i in range(n):
        x = (x * 75 + 74) % 65537
        data.append(x)
    hist = [0] * m
    for v in data:
        k = v % m
        hist[k] = hist[k] + 1
    for i in range(1, n):
        data[i] = (data[i - 1] + data[i]) % 1000003
    best = 0
    top = 0
    for k in range(m):
        c = hist[k]
        if c > best:
            best = c
            top = k + 1
    print(best, top, data[n - 1])

main()
