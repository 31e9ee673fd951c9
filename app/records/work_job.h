#pragma once

// One running bot job, as a bot's "typing" frame reports it live.

#include <optional>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/instant.h"
#include "app/records/job_eta.h"
#include "app/records/job_tokens.h"

namespace plimo {

struct WorkJob {
  std::string title;              // never empty
  std::optional<std::string> id;  // the plan's job id
  std::string status;             // the current step, "" when not given
  std::optional<Instant> startedAt;
  std::string kind;
  std::string model;
  std::string fam;  // model family
  std::optional<JobTokens> tokens;
  std::optional<JobEta> eta;

  // The jobs of a list; a value that is not a list gives none, and entries that are not objects or
  // have no non-empty text "title" are skipped.
  static std::vector<WorkJob> listFrom(const Json& value);

  friend bool operator==(const WorkJob&, const WorkJob&) = default;
};

}  // namespace plimo
