def make_scaler(k):
    def scale(x: int):
        "A number below 1,000"
        return x * k - 1 if x > 500 else x * k + 1
    return scale

def main():
    total = 0
    for i in range(1, 200001):
        f = make_scaler(i % 13)
        total = total + f(i % 1000)
        total = total % 999983
    print(total)

main()
