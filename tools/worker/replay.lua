-- Moves the dead letters of one kind back to the input stream, a slice at a
-- time: each one's payload goes back as a new entry that keeps its first ID
-- in its original ID field (the dead letter's own when it was replayed
-- before, else its id), and the dead letter is deleted in the same step.
-- Records written before dead letters had a kind match by their failure
-- text. Records without a payload are left alone.
--   KEYS: dead-letter, input. ARGV: kind, its reason, cursor (an ID; the
--   slice starts after it), count, then the worker's texts: the fields kind,
--   failure, payload, original ID and id.
--   Returns {last ID looked at, or "" at the end; entries moved}.
local kind, reason, cursor, count = ARGV[1], ARGV[2], ARGV[3], tonumber(ARGV[4])
local kindField, failureField, payloadField, originalField, idField = unpack(ARGV, 5, 9)
local slice = redis.call('XRANGE', KEYS[1], '(' .. cursor, '+', 'COUNT', count)
local moved = 0
for _, entry in ipairs(slice) do
  local fields = {}
  for i = 1, #entry[2], 2 do fields[entry[2][i]] = entry[2][i + 1] end
  local matches = fields[kindField] == kind or
    (fields[kindField] == nil and fields[failureField] == reason)
  local payload = fields[payloadField]
  if matches and payload ~= nil and payload ~= '' then
    local original = fields[originalField] or fields[idField] or entry[1]
    redis.call('XADD', KEYS[2], '*', payloadField, payload, originalField, original)
    redis.call('XDEL', KEYS[1], entry[1])
    moved = moved + 1
  end
end
if #slice < count then return {'', moved} end
return {slice[#slice][1], moved}
