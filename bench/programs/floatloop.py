def main():
    s = 0.0
    sign = 1.0
    d = 1.0
    for _ in range(10000000):
        s = s + sign / d
        sign = -sign
        d = d + 2.0
    print(int(s * 4.0 * 100000000.0))

main()
