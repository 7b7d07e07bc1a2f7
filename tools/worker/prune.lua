-- Removes the group's consumers other than this one that have nothing
-- pending and have been idle at least the given time: the names of workers
-- that stopped without leaving the group. Checked and removed in one step,
-- so a consumer that got entries meanwhile keeps them.
--   KEYS: input. ARGV: group, this consumer, minimum idle time (ms).
--   Returns how many were removed.
local removed = 0
for _, info in ipairs(redis.call('XINFO', 'CONSUMERS', KEYS[1], ARGV[1])) do
  local fields = {}
  for i = 1, #info, 2 do fields[info[i]] = info[i + 1] end
  -- "idle": since the consumer's last read or claim, even one that found
  -- nothing, so a live worker is never idle for long. (A live one removed
  -- all the same loses nothing: its next read makes it again.)
  if fields['name'] ~= ARGV[2] and fields['pending'] == 0 and fields['idle'] >= tonumber(ARGV[3]) then
    redis.call('XGROUP', 'DELCONSUMER', KEYS[1], ARGV[1], fields['name'])
    removed = removed + 1
  end
end
return removed
