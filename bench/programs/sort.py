import random
def main():
    b = []
    for _ in range(1000000):
        b.append(random.randint(1, 1000000))
    b.sort()
    print(len(b))
main()
