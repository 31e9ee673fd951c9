#pragma once

// The jitter that keeps the retries of many clients apart.

namespace plimo {

// A uniform value in [0, 1) from a non-secure generator seeded once per run. Main loop only.
double backoffJitter();

}  // namespace plimo
