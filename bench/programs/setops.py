def main():
    a = []
    b = []
    for i in range(1, 1000001):
        a.append(i)
        b.append(i + 500000)
    c = a + b
    print(len(set(a) | set(b)), len(set(c)))
main()
