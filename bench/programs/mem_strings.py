def main():
    b = []
    for i in range(1, 1000001):
        b.append("k" + str(i))
    total = 0
    for s in b:
        total = total + len(s)
    print(len(b), total)

main()
