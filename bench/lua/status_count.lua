-- Counts answers by status in every wrk thread and prints one summary line that the bench
-- scripts read:
--   RESULT requests=N rps=R p50_ms=A p99_ms=B max_ms=C connect=E read=E write=E timeout=E 2xx=N 3xx=N 4xx=N 5xx=N other=N
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  counts = { 0, 0, 0, 0, 0, 0 } -- 1xx..5xx, other
end

function response(status, headers, body)
  local class = math.floor(status / 100)
  if class >= 1 and class <= 5 then
    counts[class] = counts[class] + 1
  else
    counts[6] = counts[6] + 1
  end
end

function done(summary, latency, requests)
  local total = { 0, 0, 0, 0, 0, 0 }
  for _, t in ipairs(threads) do
    local c = t:get("counts")
    for i = 1, 6 do
      total[i] = total[i] + c[i]
    end
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d rps=%.0f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f connect=%d read=%d write=%d timeout=%d " ..
      "2xx=%d 3xx=%d 4xx=%d 5xx=%d other=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000, e.connect, e.read, e.write, e.timeout,
    total[2], total[3], total[4], total[5], total[1] + total[6]))
end
