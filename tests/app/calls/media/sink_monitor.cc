/*
 * Records briefly from a sink's monitor over a PulseAudio connection opened for each call, then
 * runs a Goertzel filter to get one frequency's power.
 */
#include "tests/app/calls/media/sink_monitor.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace plimo::testing {

double playedInto(const std::string& sink, int hz) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = 48000;
  spec.channels = 1;
  int error = 0;
  const std::string monitor = sink + ".monitor";
  pa_simple* in = pa_simple_new(nullptr, "call sound test", PA_STREAM_RECORD, monitor.c_str(), "monitor", &spec,
                                nullptr, nullptr, &error);
  if (in == nullptr) throw std::runtime_error("monitor " + monitor + ": " + pa_strerror(error));
  // 9600 mono samples, 200 ms; the read blocks until all are in.
  std::vector<int16_t> samples(48000 / 5);
  const bool read = pa_simple_read(in, samples.data(), samples.size() * 2, &error) >= 0;
  // Freed before the check, so a failed read does not leak the connection.
  pa_simple_free(in);
  if (!read) throw std::runtime_error("monitor " + monitor + ": " + pa_strerror(error));
  const double coeff = 2 * std::cos(2 * M_PI * hz / 48000);
  double s1 = 0, s2 = 0;
  for (int16_t v : samples) {
    const double s = v / 32768.0 + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = static_cast<double>(samples.size());
  // A full-scale sine has squared magnitude (n/2)^2, hence 1 here; half the amplitude gives 0.25.
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n / 4);
}

}  // namespace plimo::testing
