"""The Python side of bench_python: 64-byte sends through korcomm, timed in this process.

Usage: send_loop.py TARGET. Reads a number of rounds a line from stdin and answers each with the
seconds those sends took (after a warm-up that is not counted), so the process and its connection
stay warm between the bench's pairs.
"""

import sys
import time

import korcomm


def main() -> int:
    block = bytes([0x01]) + bytes(range(2, 65))
    with korcomm.open(sys.argv[1], timeout=2.0) as unit:
        for _ in range(200):
            unit.send(block)
        for line in sys.stdin:
            rounds = int(line)
            start = time.perf_counter()
            for _ in range(rounds):
                if len(unit.send(block).data) != len(block):
                    print("-1", flush=True)
                    return 1
            print(f"{time.perf_counter() - start:.9f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
