-- Writes records and acknowledges their entries, unless the claims count
-- moved since they were read (returns nil then, and writes nothing). It
-- checks both streams before it writes anything and refuses the whole commit
-- when one became another type: a refused commit stays pending. A
-- dead-letter record gets the payload from the input entry.
--   KEYS: output, dead-letter, input, claims, then the seen keys of the
--   assessed entries. ARGV: group, the claims count read, "1" when a
--   replayed document matches the worker's --fail-on (its "matched" field,
--   the one before the assessment, then becomes "1"), then per entry its
--   action ("output", "assessed", "dead" or "ack"), its ID, a number of
--   fields and that many name-value pairs; "assessed" then gives the place of
--   its seen key in KEYS, the replay window in seconds and the place of its
--   attestation challenge's key (0 for none). An assessed
--   document is an output record whose last field is its assessment: when
--   its seen key is set already, its sealed bytes were seen before, and the
--   assessment's "replayed" signal says since which entry. The key is set in
--   the same script as the record and its XACK, so an entry whose commit did
--   not happen is not remembered, and its next try is no replay. The
--   challenge key is taken (deleted) the same way: a challenge that was not
--   issued, expired or was answered before sets "challenge_ok" false and the
--   "replayed" signal.
-- Marks an assessment's "replayed" signal detected with one evidence text,
-- and lists it with the verdict's detected signals; nil when it is not clear.
local function markReplayed(text, evidence)
  local from, to = string.find(text,
    '"replayed":{"detected":false,"state":"clear","evidence":[]}', 1, true)
  if not from then return nil end
  text = string.sub(text, 1, from - 1) ..
    '"replayed":{"detected":true,"state":"detected","evidence":["' .. evidence .. '"]}' ..
    string.sub(text, to + 1)
  local list = '"verdict":{"detected":['
  local at = string.find(text, list, 1, true)
  if at then
    local close = string.find(text, ']', at + #list, true)
    local item = close == at + #list and '"replayed"' or ',"replayed"'
    text = string.sub(text, 1, close - 1) .. item .. string.sub(text, close)
  end
  return text
end
for _, key in ipairs({KEYS[1], KEYS[2]}) do
  local kind = redis.call('TYPE', key)['ok']
  if kind ~= 'stream' and kind ~= 'none' then
    return redis.error_reply('WRONGTYPE ' .. key .. ' holds a ' .. kind .. ', not a stream')
  end
end
if (redis.call('GET', KEYS[4]) or '') ~= ARGV[2] then return false end
local ids = {}
local replayedMatches = ARGV[3] == '1'
-- A document marked replayed here matches --fail-on when it names replayed.
local function matchReplayed(fields)
  if replayedMatches and fields[#fields - 3] == 'matched' then fields[#fields - 2] = '1' end
end
local i = 4
while i <= #ARGV do
  local action, id, n = ARGV[i], ARGV[i + 1], tonumber(ARGV[i + 2])
  local fields = {'id', id}
  for f = i + 3, i + 2 + 2 * n do fields[#fields + 1] = ARGV[f] end
  if action == 'assessed' then
    local seen = KEYS[tonumber(ARGV[i + 3 + 2 * n])]
    if not redis.call('SET', seen, id, 'NX', 'EX', ARGV[i + 4 + 2 * n]) then
      local first = (string.gsub(redis.call('GET', seen) or '', '[^%w%-]', ''))
      local marked = markReplayed(fields[#fields],
        'payload: the same sealed bytes as entry ' .. first)
      if marked then
        fields[#fields] = marked
        matchReplayed(fields)
      end
    end
    local challenge = tonumber(ARGV[i + 5 + 2 * n])
    if challenge > 0 then
      local fresh = redis.call('DEL', KEYS[challenge]) == 1
      local text = fields[#fields]
      local from, to = string.find(text, '"challenge_ok":null', 1, true)
      if from then
        text = string.sub(text, 1, from - 1) .. '"challenge_ok":' .. tostring(fresh) ..
          string.sub(text, to + 1)
      end
      local marked = not fresh and markReplayed(text,
        'attestation: the challenge was not issued, expired or was answered before')
      fields[#fields] = marked or text
      if marked then matchReplayed(fields) end
    end
    redis.call('XADD', KEYS[1], '*', unpack(fields))
    i = i + 3
  elseif action == 'output' then
    redis.call('XADD', KEYS[1], '*', unpack(fields))
  elseif action == 'dead' then
    local payload = ''
    local entry = redis.call('XRANGE', KEYS[3], id, id)[1]
    if entry then
      for p = 1, #entry[2], 2 do
        if entry[2][p] == 'payload' then payload = entry[2][p + 1] end
      end
    end
    fields[#fields + 1] = 'payload'
    fields[#fields + 1] = payload
    redis.call('XADD', KEYS[2], '*', unpack(fields))
  end
  ids[#ids + 1] = id
  i = i + 3 + 2 * n
end
local acked = 0
for first = 1, #ids, 1000 do
  acked = acked + redis.call('XACK', KEYS[3], ARGV[1], unpack(ids, first, math.min(first + 999, #ids)))
end
return acked
