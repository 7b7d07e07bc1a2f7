-- Moves dead-lettered payloads of one failure kind back to the input stream,
-- in one atomic step; say, once the key they need is in the workers' ring.
--
--   redis-cli --eval tools/worker/replay-rejected.lua DEAD_LETTER INPUT , "bad key block"
--
-- Returns how many were moved. Records without a payload are left alone.
local moved = 0
for _, entry in ipairs(redis.call('XRANGE', KEYS[1], '-', '+')) do
  local fields = {}
  for i = 1, #entry[2], 2 do fields[entry[2][i]] = entry[2][i + 1] end
  if fields['failure'] == ARGV[1] and fields['payload'] ~= nil and fields['payload'] ~= '' then
    redis.call('XADD', KEYS[2], '*', 'payload', fields['payload'])
    redis.call('XDEL', KEYS[1], entry[1])
    moved = moved + 1
  end
end
return moved
