/*
 * Reads the list of running jobs out of a bot's frame, entry by entry, keeping the order of the
 * list and letting one bad entry cost only itself.
 */
#include "app/records/work_job.h"

#include "app/kit/json_read.h"

namespace plimo {

std::vector<WorkJob> WorkJob::listFrom(const Json& value) {
  std::vector<WorkJob> jobs;
  if (!value.is_array()) return jobs;
  for (const Json& entry : value) {
    if (!entry.is_object()) continue;
    std::string title = kit::stringOr(entry, "title");
    // The title is the one required member and is tested before a job is built; a missing or
    // malformed optional member does not drop the job.
    if (title.empty()) continue;
    WorkJob job;
    job.title = std::move(title);
    job.id = kit::asString(kit::memberOrNull(entry, "id"));
    job.status = kit::stringOr(entry, "status");
    if (std::optional<int64_t> started = kit::asInt(kit::memberOrNull(entry, "started_at"))) {
      job.startedAt = instantFromSeconds(*started);
    }
    job.kind = kit::stringOr(entry, "kind");
    job.model = kit::stringOr(entry, "model");
    job.fam = kit::stringOr(entry, "fam");
    job.tokens = JobTokens::fromJson(kit::memberOrNull(entry, "tok"));
    job.eta = JobEta::fromJson(kit::memberOrNull(entry, "eta"));
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace plimo
