-- Map workloads by key shape, the peer of compare_ds.py's map_int/map_sparse/
-- map_mixed rows: lua5.4 map_keys.lua KIND OP N [ROUNDS].
-- KIND: int (keys 1 .. N), sparse (i * 2654435761 mod 2^32, a permutation of
-- whole numbers spread over 2^32), mixed (key i is the number i when i is
-- even, the text "k" .. i when odd; built once before the rounds).
-- OP: set (each round fills a new table and prints the last key's value),
-- get (one fill, then each round reads every key at scattered places and
-- prints the sum), inorder (the same reading the keys in the order they
-- were set), setget (each round fills a new table, then reads).
-- spread: the sparse keys, worked out once into keys[i] before the rounds.
-- text: keys[i] = "k" .. (i + 1), the texts "k1" .. "kN", made once.
local kind, op, N = arg[1], arg[2], tonumber(arg[3])
local rounds = tonumber(arg[4]) or 1
local keys
if kind == "mixed" then
  keys = {}
  for i = 0, N - 1 do
    if i % 2 == 0 then keys[i] = i else keys[i] = "k" .. i end
  end
elseif kind == "spread" then
  keys = {}
  for i = 0, N - 1 do keys[i] = (i * 2654435761) % 4294967296 end
elseif kind == "text" then
  keys = {}
  for i = 0, N - 1 do keys[i] = "k" .. (i + 1) end
end

local function fill()
  local t = {}
  if kind == "int" then
    for i = 0, N - 1 do t[i + 1] = i end
  elseif kind == "sparse" then
    for i = 0, N - 1 do t[(i * 2654435761) % 4294967296] = i end
  else
    for i = 0, N - 1 do t[keys[i]] = i end
  end
  return t
end

local function read_in_order(t)
  local s = 0
  if kind == "int" then
    for j = 0, N - 1 do s = s + t[j + 1] end
  elseif kind == "sparse" then
    for j = 0, N - 1 do s = s + t[(j * 2654435761) % 4294967296] end
  else
    for j = 0, N - 1 do s = s + t[keys[j]] end
  end
  return s
end

local function read(t)
  local j, s = 0, 0
  if kind == "int" then
    for _ = 0, N - 1 do
      j = (j + 7919) % N
      s = s + t[j + 1]
    end
  elseif kind == "sparse" then
    for _ = 0, N - 1 do
      j = (j + 7919) % N
      s = s + t[(j * 2654435761) % 4294967296]
    end
  else
    for _ = 0, N - 1 do
      j = (j + 7919) % N
      s = s + t[keys[j]]
    end
  end
  return s
end

local result
if op == "set" then
  for _ = 1, rounds do
    local t = fill()
    result = t[kind == "int" and N or kind == "sparse" and ((N - 1) * 2654435761) % 4294967296 or keys[N - 1]]
  end
elseif op == "get" or op == "inorder" then
  local t = fill()
  local reader = op == "get" and read or read_in_order
  for _ = 1, rounds do result = reader(t) end
else
  for _ = 1, rounds do result = read(fill()) end
end
print(result)
