def main():
    b = []
    for i in range(1, 1000001):
        b.append(i * 7 % 1000003)
    total = 0
    for x in b:
        total = total + x % 1000
    print(len(b), total)

main()
