-- The request mixes of bench/cluster.sh, counted as status_count.lua counts them.
--   MIX=read   GET /api/v1/translations, /api/v1/public/auth/me and a product read in turn
--   MIX=write  product saves over PRODUCTS rows, every tenth request a registration
--   MIX=url    wrk's own request for the URL given (the reference run)
-- TOKEN is an access token; LUA_DIR is this folder.
dofile(os.getenv("LUA_DIR") .. "/status_count.lua")

local count_setup, count_init = setup, init
local next_id = 0

function setup(thread)
  count_setup(thread)
  next_id = next_id + 1
  thread:set("id", next_id)
end

function init(args)
  count_init(args)
  n = 0
  mix = os.getenv("MIX")
  products = tonumber(os.getenv("PRODUCTS") or "1000")
  auth = { ["Authorization"] = "Bearer " .. os.getenv("TOKEN") }
  json = { ["Authorization"] = auth["Authorization"], ["Content-Type"] = "application/json" }
  math.randomseed(id * 7919 + os.time())
end

local product = "/api/v1/restricted/product-description/%s?productID=%d&productShopID=1&productLangID=1"

function request()
  n = n + 1
  if mix == "url" then
    return wrk.format()
  elseif mix == "read" then
    local k = n % 3
    if k == 0 then
      return wrk.format("GET", "/api/v1/translations")
    elseif k == 1 then
      return wrk.format("GET", "/api/v1/public/auth/me", auth)
    end
    return wrk.format("GET", string.format(product, "get-product-description", math.random(products)), auth)
  end
  if n % 10 == 0 then
    local body = string.format('{"email":"bench-%d-%d-%d@bench.test","password":"BenchPass12","confirm_password":' ..
      '"BenchPass12","first_name":"Be","last_name":"Nch"}', id, n, math.random(1000000000))
    return wrk.format("POST", "/api/v1/public/auth/register", { ["Content-Type"] = "application/json" }, body)
  end
  local body = string.format('{"name":"Saved %d-%d","meta_title":"Saved %d-%d"}', id, n, id, n)
  return wrk.format("POST", string.format(product, "save-product-description", math.random(products)), json, body)
end
