-- Delivers entries to this consumer without handing the worker more than it
-- can hold. New entries: those after the group's last delivered ID, as many
-- as fit the byte budget (always one), looked at with XRANGE before
-- XREADGROUP delivers exactly them. Own pending entries (after the cursor):
-- one at a time, so that an entry that kills its worker does not
-- take its batch-mates with it; one delivered the maximum number of times
-- goes to the dead-letter stream instead. A payload over the input limit is
-- dead-lettered here, whole, without leaving the server.
-- A dead letter names its kind by id and by reason, as the worker passes
-- them; an entry replayed from a dead letter keeps its first ID in its
-- original ID field, which goes on to the records made of it.
--   KEYS: input, dead-letter, claims. ARGV: group, consumer, "1" to read own
--   pending entries (else new ones), cursor, count, byte budget, payload
--   limit, maximum deliveries, the kind and reason of too many deliveries and
--   of a payload over the input limit, then the worker's texts: the fields
--   id, kind, reason, original ID and payload, and the states of an entry
--   with a payload, deleted, and without a payload.
--   Returns {claims count, cursor, {{id, state, payload, original id}, ...},
--   {dead-letter kind, ...}}.
local input, dead, group, consumer = KEYS[1], KEYS[2], ARGV[1], ARGV[2]
local cursor, count = ARGV[4], tonumber(ARGV[5])
local budget, limit, maxDeliveries = tonumber(ARGV[6]), tonumber(ARGV[7]), tonumber(ARGV[8])
local tooManyDeliveries = {ARGV[9], ARGV[10]}
local tooLarge = {ARGV[11], ARGV[12]}
local idField, kindField, reasonField, originalField, payloadField = unpack(ARGV, 13, 17)
local withPayload, deleted, withoutPayload = unpack(ARGV, 18, 20)
local deadType = redis.call('TYPE', dead)['ok']
if deadType ~= 'stream' and deadType ~= 'none' then
  return redis.error_reply('WRONGTYPE ' .. dead .. ' holds a ' .. deadType .. ', not a stream')
end
local function field(fields, name)
  if not fields then return nil end
  for i = 1, #fields, 2 do
    if fields[i] == name then return fields[i + 1] end
  end
  return nil
end
local function payloadOf(fields) return field(fields, payloadField) end
local entries, dropped = {}, {}
local function deadLetter(id, kind, fields)
  local record = {idField, id, kindField, kind[1], reasonField, kind[2]}
  local original = field(fields, originalField)
  if original then
    record[#record + 1] = originalField
    record[#record + 1] = original
  end
  record[#record + 1] = payloadField
  record[#record + 1] = payloadOf(fields) or ''
  redis.call('XADD', dead, '*', unpack(record))
  redis.call('XACK', input, group, id)
  dropped[#dropped + 1] = kind[1]
end
local function deliver(n, from)
  local reply = redis.call('XREADGROUP', 'GROUP', group, consumer, 'COUNT', n, 'STREAMS', input, from)
  if not reply then return end
  for _, entry in ipairs(reply[1][2]) do
    local id, fields = entry[1], entry[2]
    local payload = payloadOf(fields)
    local original = field(fields, originalField) or ''
    if payload and #payload > limit then
      deadLetter(id, tooLarge, fields)
    elseif not fields then
      entries[#entries + 1] = {id, deleted, '', ''}
    elseif payload then
      entries[#entries + 1] = {id, withPayload, payload, original}
    else
      entries[#entries + 1] = {id, withoutPayload, '', original}
    end
  end
end
if ARGV[3] ~= '1' then
  local last
  for _, info in ipairs(redis.call('XINFO', 'GROUPS', input)) do
    local fields = {}
    for i = 1, #info, 2 do fields[info[i]] = info[i + 1] end
    if fields['name'] == group then last = fields['last-delivered-id'] end
  end
  if not last then return redis.error_reply('NOGROUP no group ' .. group .. ' on ' .. input) end
  local n, taken, bytes = 0, 0, 0
  for _, entry in ipairs(redis.call('XRANGE', input, '(' .. last, '+', 'COUNT', count)) do
    local payload = payloadOf(entry[2])
    local size = payload and #payload or 0
    if size <= limit then
      if taken > 0 and bytes + size > budget then break end
      taken, bytes = taken + 1, bytes + size
    end
    n = n + 1
  end
  if n > 0 then deliver(n, '>') end
else
  for _, pending in ipairs(redis.call('XPENDING', input, group, '(' .. cursor, '+', count, consumer)) do
    local id, from = pending[1], cursor
    cursor = id
    local entry = redis.call('XRANGE', input, id, id)[1]
    local fields = entry and entry[2]
    local payload = payloadOf(fields)
    if pending[4] >= maxDeliveries then
      deadLetter(id, tooManyDeliveries, fields)
    elseif payload and #payload > limit then
      deadLetter(id, tooLarge, fields)
    else
      deliver(1, from)
      break
    end
  end
end
return {redis.call('GET', KEYS[3]) or '', cursor, entries, dropped}
