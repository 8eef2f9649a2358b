import re


def main():
    # A 10 MB text of words, numbers and separators: one chunk of 1,000
    # tokens from a fixed generator, repeated.
    seps = [" ", ", ", ". ", "; ", "\n"]
    parts = []
    x = 1
    for i in range(1000):
        x = (x * 75 + 74) % 65537
        if x % 3 == 0:
            parts.append(str(x))
        else:
            parts.append("abcdefghijklmnopqrstuvwxyz"[x % 20:x % 20 + 2 + x % 5])
        parts.append(seps[x % 5])
    chunk = "".join(parts)
    text = chunk * (10000000 // len(chunk) + 1)
    tokens = re.findall(r"[a-z]+|[0-9]+", text)
    print(len(tokens), tokens[-1])


main()
