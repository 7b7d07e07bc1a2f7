-- Takes over entries idle for long enough, from the cursor on, and bumps the
-- claims count when it took any, so that their old owner's commit is
-- refused. A claims key that cannot be counted is refused before anything is
-- taken: a claim without the bump would not be fenced.
--   KEYS: input, claims. ARGV: group, consumer, minimum idle time, cursor,
--   count. Returns {next cursor, entries taken}.
local claims = redis.call('GET', KEYS[2])
if claims and not string.match(claims, '^%d+$') then
  return redis.error_reply('cannot bump the claims key ' .. KEYS[2] .. ': it holds ' .. claims)
end
local reply = redis.call('XAUTOCLAIM', KEYS[1], ARGV[1], ARGV[2], ARGV[3], ARGV[4], 'COUNT',
                         ARGV[5], 'JUSTID')
if #reply[2] > 0 then redis.call('INCR', KEYS[2]) end
return {reply[1], #reply[2]}
