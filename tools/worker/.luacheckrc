-- The worker's scripts run inside Redis: Lua 5.1 with Redis' globals.
std = "lua51"
read_globals = {"redis", "KEYS", "ARGV"}
