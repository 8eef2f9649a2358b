def piece(word, i):
    return word + ":" + str(i) + ","

def main():
    parts = []
    for i in range(1, 1500001):
        parts.append(piece("key", i % 1000))
    out = "".join(parts)
    print(len(out))

main()
