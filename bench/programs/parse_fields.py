def main():
    # A 10 MB text of records like "id=4213;name=ghijk;price=213": one chunk
    # of 1,000 records from a fixed generator, repeated.
    letters = "abcdefghijklmnopqrstuvwxyz"
    parts = []
    x = 1
    for i in range(1000):
        x = (x * 75 + 74) % 65537
        parts.append("id=" + str(x) + ";name=" + letters[x % 20:x % 20 + 3 + x % 5] +
                     ";price=" + str(x % 1000) + "\n")
    chunk = "".join(parts)
    text = chunk * (10000000 // len(chunk) + 1)
    # Each record: past "name=", its value up to ";", past "price=", its
    # value up to the end of the line.
    fields = []
    pos = 0
    while True:
        i = text.find("name=", pos)
        if i < 0:
            break
        i += 5
        j = text.find(";", i)
        if j < 0:
            break
        fields.append(text[i:j])
        k = text.find("price=", j)
        if k < 0:
            break
        k += 6
        e = text.find("\n", k)
        if e < 0:
            break
        fields.append(text[k:e])
        pos = e
    print(len(fields), fields[-2], fields[-1])


main()
