#!/usr/bin/env python3
"""The peer of bench/json/compare_json.py: reads a JSON document and decodes it
(and with "round" prints it again) R times with Python's json module.

    json_python.py decode|round PATH R
"""
import json
import sys

mode, path, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, encoding="utf-8") as f:
    text = f.readline()
result = 0
for _ in range(rounds):
    value = json.loads(text)
    result = len(json.dumps(value)) if mode == "round" else len(value)
print(result)
