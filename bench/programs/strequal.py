def main():
    names = []
    for i in range(1, 1001):
        names.append("item-" + str(i * 7919 % 10007))
    wanted = []
    for j in range(1, 101):
        wanted.append("item-" + str(j * 10 * 7919 % 10007))
    total = 0
    for _ in range(50):
        for w in wanted:
            for n in names:
                if n == w:
                    total = total + 1
    print(total)

main()
