def main():
    names = []
    for i in range(1, 1001):
        names.append("item-" + str(i * 7919 % 10007))
    wanted = []
    for j in range(1, 101):
        wanted.append("item-" + str(j * 10 * 7919 % 10007))
    total = 0
    for _ in range(500):
        for w in wanted:
            total = total + names.index(w) + 1
    parts = []
    for i in range(1, 100001):
        parts.append("w" + str(i) + " ")
    text = "".join(parts)
    for j in range(1, 3001):
        total = total + text.find("w" + str(j * 331 % 100000 + 1) + " ") + 1
        total = total % 999983
    print(total)

main()
