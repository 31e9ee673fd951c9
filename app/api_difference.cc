// Api: the changes of this origin since a sync position.

#include <string>
#include <utility>

#include "app/api.h"
#include "app/difference.h"
#include "app/sync_mark.h"

namespace plimo {

async::Task<Difference> Api::difference(SyncMark mark) {
  GetOptions options;
  options.query = Query{{"epoch", mark.epoch}, {"pts", std::to_string(mark.pts)}, {"caps", caps()}};
  Json answer = co_await _get("/api/v1/chats/difference", std::move(options));
  co_return Difference::fromJson(answer);
}

}  // namespace plimo
