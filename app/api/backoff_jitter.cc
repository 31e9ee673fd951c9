/*
 * Draws random doubles from one function-local engine, seeded on first use.
 */
#include "app/api/backoff_jitter.h"

#include <random>

namespace plimo {

double backoffJitter() {
  static std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace plimo
