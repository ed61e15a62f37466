# 1,000,000 pushes with scattered priorities, then 1,000,000 pops of the least.
import heapq

n = 1000000
h = []
for i in range(n):
    heapq.heappush(h, ((i * 7919.0) % 1000003.0, i))
s = 0
for _ in range(n):
    s += heapq.heappop(h)[1]
print(s)
