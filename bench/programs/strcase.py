def main():
    words = []
    for i in range(1, 200001):
        words.append(("Key-" if i % 2 else "KEY-") + str(i * 7919 % 200003))
    words.sort(key=str.upper)
    hits = 0
    same = 0
    for w in words:
        if "key-1" in w.lower():
            hits = hits + 1
        if w.lower() == "key-12345":
            same = same + 1
    print(len(words), words[0], words[-1], hits, same)

main()
