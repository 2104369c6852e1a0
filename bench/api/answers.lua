-- wrk script for one authenticated endpoint of the API:
--
--   wrk ... -s bench/api/answers.lua URL -- METHOD TOKEN BODY [PATH_FORMAT FIRST_ID LAST_ID]
--       [users=FILE] [keyed]
--
-- Every request carries the bearer token and BODY as JSON ("-" for none). With PATH_FORMAT
-- (a string.format pattern with one %d), each request goes to that path with an id drawn
-- uniformly from FIRST_ID..LAST_ID in place of URL's path. Answers are counted by
-- status in each thread; at the end one line sums them over the threads, beside the throughput
-- and the latency percentiles in microseconds, for the run script to read.

local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_number", #threads)
end

function init(args)
  -- Trailing options: "keyed" (every request carries an Idempotency-Key of its own) and
  -- "users=FILE" (lines "TOKEN PATH": each request goes as one of them, drawn at random).
  local keyed, users = false, nil
  while #args > 0 do
    local last = args[#args]
    if last == "keyed" then
      keyed = true
    elseif last:sub(1, 6) == "users=" then
      users = {}
      for line in io.lines(last:sub(7)) do
        local token, path = line:match("^(%S+) (%S+)$")
        table.insert(users, {token = "Bearer " .. token, path = path})
      end
    else
      break
    end
    args[#args] = nil
  end
  wrk.method = args[1]
  wrk.headers["Authorization"] = "Bearer " .. args[2]
  if args[3] ~= "-" then
    wrk.body = args[3]
    wrk.headers["Content-Type"] = "application/json"
  end
  -- Each thread has a Lua state of its own: seeded alike, they would all draw the same ids.
  math.randomseed(os.time() * 1000 + thread_number)
  local path = nil
  if users then
    path = function()
      local user = users[math.random(1, #users)]
      wrk.headers["Authorization"] = user.token
      return user.path
    end
  elseif args[4] ~= nil then
    local path_format, first, last = args[4], tonumber(args[5]), tonumber(args[6])
    path = function()
      return string.format(path_format, math.random(first, last))
    end
  end
  -- Unique across threads and runs, so that no request is a replay.
  local prefix = string.format("bench-%d-%d-%d-", os.time(), math.random(1, 1e9), thread_number)
  local sent = 0
  if keyed or path then
    request = function()
      local target = path and path() or nil
      if keyed then
        sent = sent + 1
        wrk.headers["Idempotency-Key"] = prefix .. sent
      end
      return wrk.format(nil, target)
    end
  end
  answers_2xx = 0
  answers_201 = 0
  answers_other = 0
end

function response(status, headers, body)
  if status >= 200 and status < 300 then
    answers_2xx = answers_2xx + 1
    if status == 201 then
      answers_201 = answers_201 + 1
    end
  else
    answers_other = answers_other + 1
  end
end

function done(summary, latency, requests)
  local ok, created, other = 0, 0, 0
  for _, thread in ipairs(threads) do
    ok = ok + thread:get("answers_2xx")
    created = created + thread:get("answers_201")
    other = other + thread:get("answers_other")
  end
  local e = summary.errors
  io.write(string.format(
    "result rps=%.1f p50_us=%d p99_us=%d requests=%d answers_2xx=%d answers_201=%d " ..
    "non_2xx=%d socket_errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50),
    latency:percentile(99), summary.requests, ok, created, other,
    e.connect + e.read + e.write + e.timeout))
end
