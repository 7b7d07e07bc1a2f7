-- Moves the dead letters of one kind back to the input stream, a slice at a
-- time: each one's payload goes back as a new entry that keeps its first ID
-- in "original_id" (the dead letter's own original_id when it was replayed
-- before, else its id), and the dead letter is deleted in the same step.
-- Records written before dead letters had a kind match by their "failure"
-- text. Records without a payload are left alone.
--   KEYS: dead-letter, input. ARGV: kind, its reason, cursor (an ID; the
--   slice starts after it), count.
--   Returns {last ID looked at, or "" at the end; entries moved}.
local kind, reason, cursor, count = ARGV[1], ARGV[2], ARGV[3], tonumber(ARGV[4])
local slice = redis.call('XRANGE', KEYS[1], '(' .. cursor, '+', 'COUNT', count)
local moved = 0
for _, entry in ipairs(slice) do
  local fields = {}
  for i = 1, #entry[2], 2 do fields[entry[2][i]] = entry[2][i + 1] end
  local matches = fields['kind'] == kind or (fields['kind'] == nil and fields['failure'] == reason)
  if matches and fields['payload'] ~= nil and fields['payload'] ~= '' then
    local original = fields['original_id'] or fields['id'] or entry[1]
    redis.call('XADD', KEYS[2], '*', 'payload', fields['payload'], 'original_id', original)
    redis.call('XDEL', KEYS[1], entry[1])
    moved = moved + 1
  end
end
if #slice < count then return {'', moved} end
return {slice[#slice][1], moved}
