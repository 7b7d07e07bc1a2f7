-- Writes records and acknowledges their entries, unless the claims count
-- moved since they were read (returns nil then, and writes nothing). It
-- checks both streams before it writes anything and refuses the whole commit
-- when one became another type: a refused commit stays pending. A
-- dead-letter record gets the payload from the input entry.
--   KEYS: output, dead-letter, input, claims, then the seen keys of the
--   assessed entries. ARGV: group, the claims count read, then the worker's
--   texts: the fields id, payload and matched; the matched value of a
--   document marked replayed here ("" when --fail-on does not name replayed);
--   the actions output, assessed and dead (any other: acknowledge only); the
--   replayed signal clear, and detected up to and after its evidence; the
--   verdict's detected list up to its first name, and the signal's name; the
--   evidence of a payload seen before (the first entry's ID follows) and of
--   a challenge that could not be taken; attestation's challenge_ok unset,
--   true and false. Then per entry its action, its ID, a number of fields
--   and that many name-value pairs; an assessed one then gives the place of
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
local group, claimsRead = ARGV[1], ARGV[2]
local idField, payloadField, matchedField, replayedMatch = unpack(ARGV, 3, 6)
local output, assessed, dead = unpack(ARGV, 7, 9)
local replayedClear, replayedOpening, replayedClosing = unpack(ARGV, 10, 12)
local detectedList, replayedName = unpack(ARGV, 13, 14)
local samePayload, challengeTaken = unpack(ARGV, 15, 16)
local challengeUnset, challengeAccepted, challengeRefused = unpack(ARGV, 17, 19)
local firstEntry = 20

-- Marks an assessment's "replayed" signal detected with one evidence text,
-- and lists it last with the verdict's detected signals; nil when it is not
-- clear.
local function markReplayed(text, evidence)
  local from, to = string.find(text, replayedClear, 1, true)
  if not from then return nil end
  text = string.sub(text, 1, from - 1) .. replayedOpening .. evidence .. replayedClosing ..
    string.sub(text, to + 1)
  local at = string.find(text, detectedList, 1, true)
  if at then
    local close = string.find(text, ']', at + #detectedList, true)
    local item = close == at + #detectedList and replayedName or ',' .. replayedName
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
if (redis.call('GET', KEYS[4]) or '') ~= claimsRead then return false end
local ids = {}
-- A document marked replayed here matches --fail-on when it names replayed.
local function matchReplayed(fields)
  if replayedMatch ~= '' and fields[#fields - 3] == matchedField then
    fields[#fields - 2] = replayedMatch
  end
end
local i = firstEntry
while i <= #ARGV do
  local action, id, n = ARGV[i], ARGV[i + 1], tonumber(ARGV[i + 2])
  local fields = {idField, id}
  for f = i + 3, i + 2 + 2 * n do fields[#fields + 1] = ARGV[f] end
  if action == assessed then
    local seen = KEYS[tonumber(ARGV[i + 3 + 2 * n])]
    if not redis.call('SET', seen, id, 'NX', 'EX', ARGV[i + 4 + 2 * n]) then
      local first = (string.gsub(redis.call('GET', seen) or '', '[^%w%-]', ''))
      local marked = markReplayed(fields[#fields], samePayload .. first)
      if marked then
        fields[#fields] = marked
        matchReplayed(fields)
      end
    end
    local challenge = tonumber(ARGV[i + 5 + 2 * n])
    if challenge > 0 then
      local fresh = redis.call('DEL', KEYS[challenge]) == 1
      local text = fields[#fields]
      local from, to = string.find(text, challengeUnset, 1, true)
      if from then
        text = string.sub(text, 1, from - 1) .. (fresh and challengeAccepted or challengeRefused) ..
          string.sub(text, to + 1)
      end
      local marked = not fresh and markReplayed(text, challengeTaken)
      fields[#fields] = marked or text
      if marked then matchReplayed(fields) end
    end
    redis.call('XADD', KEYS[1], '*', unpack(fields))
    i = i + 3
  elseif action == output then
    redis.call('XADD', KEYS[1], '*', unpack(fields))
  elseif action == dead then
    local payload = ''
    local entry = redis.call('XRANGE', KEYS[3], id, id)[1]
    if entry then
      for p = 1, #entry[2], 2 do
        if entry[2][p] == payloadField then payload = entry[2][p + 1] end
      end
    end
    fields[#fields + 1] = payloadField
    fields[#fields + 1] = payload
    redis.call('XADD', KEYS[2], '*', unpack(fields))
  end
  ids[#ids + 1] = id
  i = i + 3 + 2 * n
end
local acked = 0
for first = 1, #ids, 1000 do
  acked = acked + redis.call('XACK', KEYS[3], group, unpack(ids, first, math.min(first + 999, #ids)))
end
return acked
