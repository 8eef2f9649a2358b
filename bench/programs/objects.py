def main():
    class O:
        def __init__(self):
            self.a = 1
            self.b = 2
    total = 0
    for _ in range(200000):
        o = O()
        o.a = o.a + 1
        o.b = o.a * o.b
        total += o.b
    print(total)
main()
