-- wrk script for one authenticated endpoint of the API:
--
--   wrk ... -s bench/api/answers.lua URL -- METHOD TOKEN BODY [PATH_FORMAT FIRST_ID LAST_ID]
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
  wrk.method = args[1]
  wrk.headers["Authorization"] = "Bearer " .. args[2]
  if args[3] ~= "-" then
    wrk.body = args[3]
    wrk.headers["Content-Type"] = "application/json"
  end
  if args[4] ~= nil then
    local path_format, first, last = args[4], tonumber(args[5]), tonumber(args[6])
    -- Each thread has a Lua state of its own: seeded alike, they would all draw the same ids.
    math.randomseed(os.time() * 1000 + thread_number)
    request = function()
      return wrk.format(nil, string.format(path_format, math.random(first, last)))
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
