/*
 * Loads a weights file of fixed layout and runs the network on one audio window at a time: a
 * spectrum of four frames, four convolutions, one LSTM step, then a weighted sum through a
 * sigmoid. process() calls these stages in order, and each reads the member array that the stage
 * before it filled, so calls on one object must not overlap. Products are summed in four
 * single-precision lanes, while biases, carried state and activations stay in double. The order of
 * the take() calls in the constructor is the layout of the file.
 */
#include "app/voice_chat/silero_vad.h"

#include "app/kit/format_error.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace plimo::voice_chat {

namespace {

static_assert(std::endian::native == std::endian::little, "the weights file is read in place");

// Four single-precision lanes; lane l sums the products at positions l mod 4.
using F4 = float __attribute__((vector_size(16)));

inline F4 load4(const float* at) {
  F4 v;
  // memcpy accepts any float address; reading through an F4 pointer would need 16-byte alignment.
  std::memcpy(&v, at, sizeof v);
  return v;
}

// The lane sums added to `bias` one after the other, lane 0 first, in double precision.
inline double finish(double bias, F4 lanes) {
  return (((bias + lanes[0]) + lanes[1]) + lanes[2]) + lanes[3];
}

// Reads the weights in file order, widening each to double.
class Reader {
 public:
  // The reader knows no end, so the length must be checked before the first take(). The
  // constructor takes 243585 floats, which with the 8 header bytes make exactly kFileLength.
  explicit Reader(const uint8_t* at) : _at(at) {}
  std::vector<double> take(size_t count) {
    std::vector<double> out(count);
    for (auto& value : out) {
      float f;
      std::memcpy(&f, _at, 4);
      _at += 4;
      value = f;
    }
    return out;
  }

 private:
  const uint8_t* _at;
};

// r rows of k numbers become r rows of ceil(k / 4) * 4 single-precision numbers, zero-padded.
std::vector<float> packRows(const std::vector<double>& matrix, int rows, int k) {
  // A row of 129 * 3 = 387 weights becomes 388 long. The zero padding adds nothing to a sum and
  // lets the loops read whole groups of four.
  const int length = (k + 3) / 4 * 4;
  std::vector<float> out(static_cast<size_t>(rows) * length, 0.0f);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < k; ++i) out[static_cast<size_t>(r) * length + i] = static_cast<float>(matrix[r * k + i]);
  }
  return out;
}

double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

double tanhOf(double x) {
  // For large x the exponential would overflow and give infinity over infinity. At 20 the result
  // already rounds to 1 in double precision.
  if (x > 20) return 1;
  if (x < -20) return -1;
  const double e = std::exp(2 * x);
  return (e - 1) / (e + 1);
}

// Layer i reads kChannels[i] channels and writes kChannels[i + 1]. The first is the 129 bins of a
// 256-point transform, the last must equal kUnits.
constexpr int kChannels[5] = {129, 128, 64, 64, 128};
constexpr int kStrides[4] = {1, 2, 2, 1};

}  // namespace

SileroVad::SileroVad(std::span<const uint8_t> bytes) {
  uint32_t version = 0;
  // The version is read only when the length fits, since a shorter input may not reach these
  // bytes. The length test comes first in the condition below for the same reason.
  if (bytes.size() == kFileLength) std::memcpy(&version, bytes.data() + 4, 4);
  if (bytes.size() != kFileLength || std::memcmp(bytes.data(), "SVAD", 4) != 0 || version != 5) {
    throw FormatError(kFormatMessage);
  }
  Reader read(bytes.data() + 8);
  size_t widest = 0;
  for (int i = 0; i < 4; ++i) {
    Layer& layer = _layers[i];
    layer.inputs = kChannels[i];
    layer.outputs = kChannels[i + 1];
    layer.stride = kStrides[i];
    layer.rowLength = (layer.inputs * 3 + 3) / 4 * 4;
    const auto weights = read.take(static_cast<size_t>(layer.outputs) * layer.inputs * 3);
    layer.bias = read.take(layer.outputs);
    layer.rows = packRows(weights, layer.outputs, layer.inputs * 3);
    widest = std::max(widest, static_cast<size_t>(layer.rowLength));
  }
  _wIh = packRows(read.take(4 * kUnits * kUnits), 4 * kUnits, kUnits);
  _wHh = packRows(read.take(4 * kUnits * kUnits), 4 * kUnits, kUnits);
  const auto biasIh = read.take(4 * kUnits);
  const auto biasHh = read.take(4 * kUnits);
  // The two biases of a gate are only ever added together, so one sum is kept.
  for (size_t r = 0; r < 4 * kUnits; ++r) _gateBias[r] = biasIh[r] + biasHh[r];
  const auto decoder = read.take(kUnits);
  std::copy(decoder.begin(), decoder.end(), _decW.begin());
  _decB = read.take(1)[0];

  for (int n = 0; n < 256; ++n) {
    _hann[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 256);
    int reversed = 0;
    // Mirrors the 8 bits of n: 1 becomes 128, and 6 (00000110) becomes 96 (01100000).
    for (int bit = 0; bit < 8; ++bit) reversed |= ((n >> bit) & 1) << (7 - bit);
    _bitrev[n] = static_cast<uint8_t>(reversed);
  }
  // Half a circle is enough, because j * step in _magnitudes stays below 128.
  for (int k = 0; k < 128; ++k) {
    _cos[k] = std::cos(2 * std::numbers::pi * k / 256);
    _sin[k] = std::sin(2 * std::numbers::pi * k / 256);
  }
  _gathered.assign(widest, 0.0f);
}

double SileroVad::process(std::span<const float, kWindow> x) {
  // The padded input is 64 samples of context, the 512 new ones and 64 reflected ones, 640 in all.
  // The old context must be copied before it is replaced below.
  std::copy(context.begin(), context.end(), _padded.begin());
  for (size_t i = 0; i < kWindow; ++i) _padded[kContext + i] = x[i];
  // Reflected right margin that does not repeat the last sample.
  for (size_t i = 0; i < 64; ++i) _padded[576 + i] = _padded[574 - i];
  for (size_t i = 0; i < kContext; ++i) context[i] = x[kWindow - kContext + i];

  _magnitudes();
  // The time steps shrink from 4 to 4, 2, 1 and 1, so the last layer leaves exactly one number for
  // each LSTM unit. The two buffers alternate because _conv cannot write over its input.
  int steps = _conv(_layers[0], _mag.data(), 4, _layerA.data());
  steps = _conv(_layers[1], _layerA.data(), steps, _layerB.data());
  steps = _conv(_layers[2], _layerB.data(), steps, _layerA.data());
  _conv(_layers[3], _layerA.data(), steps, _layerB.data());
  _lstm(_layerB.data());

  double sum = _decB;
  for (size_t j = 0; j < kUnits; ++j) {
    // Negative outputs are dropped, which is a ReLU in front of the final weights.
    if (h[j] > 0) sum += _decW[j] * h[j];
  }
  return sigmoid(sum);
}

void SileroVad::_magnitudes() {
  for (int f = 0; f < 4; ++f) {
    // Frames start at 0, 128, 256 and 384, and the last ends exactly at 640.
    const double* frame = _padded.data() + 128 * f;
    for (int n = 0; n < 256; ++n) {
      // Storing the input in bit-reversed order lets the butterflies below work in place and
      // leaves the bins in natural order.
      _re[_bitrev[n]] = frame[n] * _hann[n];
      _im[_bitrev[n]] = 0;
    }
    for (int size = 2; size <= 256; size *= 2) {
      const int half = size / 2;
      const int step = 256 / size;
      for (int start = 0; start < 256; start += size) {
        for (int j = 0; j < half; ++j) {
          const double wr = _cos[j * step];
          const double wi = -_sin[j * step];
          const int a = start + j;
          const int b = a + half;
          const double tr = wr * _re[b] - wi * _im[b];
          const double ti = wr * _im[b] + wi * _re[b];
          _re[b] = _re[a] - tr;
          _im[b] = _im[a] - ti;
          _re[a] += tr;
          _im[a] += ti;
        }
      }
    }
    // The input is real, so bins above 128 only mirror the lower ones and are not kept.
    for (int k = 0; k <= 128; ++k) _mag[k * 4 + f] = std::sqrt(_re[k] * _re[k] + _im[k] * _im[k]);
  }
}

int SileroVad::_conv(const Layer& layer, const double* in, int steps, double* out) {
  const int stepsOut = (steps - 1) / layer.stride + 1;
  float* v = _gathered.data();
  for (int t = 0; t < stepsOut; ++t) {
    for (int ch = 0; ch < layer.inputs; ++ch) {
      for (int tap = 0; tap < 3; ++tap) {
        // Three taps centred on stride * t, with zeros outside the input. With stride 2 and 4
        // steps, output 0 reads steps -1, 0 and 1, and output 1 reads 1, 2 and 3.
        const int at = layer.stride * t - 1 + tap;
        v[3 * ch + tap] = at >= 0 && at < steps ? static_cast<float>(in[ch * steps + at]) : 0.0f;
      }
    }
    // Four output channels at a time: independent sums keep the vector unit busy.
    for (int o = 0; o < layer.outputs; o += 4) {
      // Taking four rows at once needs an output count that is a multiple of 4; the layers have 64
      // or 128.
      const float* w0 = layer.rows.data() + static_cast<size_t>(o) * layer.rowLength;
      const float* w1 = w0 + layer.rowLength;
      const float* w2 = w1 + layer.rowLength;
      const float* w3 = w2 + layer.rowLength;
      F4 a0{}, a1{}, a2{}, a3{};
      for (int i = 0; i < layer.rowLength; i += 4) {
        const F4 x = load4(v + i);
        a0 += load4(w0 + i) * x;
        a1 += load4(w1 + i) * x;
        a2 += load4(w2 + i) * x;
        a3 += load4(w3 + i) * x;
      }
      const F4* lanes[4] = {&a0, &a1, &a2, &a3};
      for (int k = 0; k < 4; ++k) {
        const double y = finish(layer.bias[o + k], *lanes[k]);
        out[(o + k) * stepsOut + t] = y > 0 ? y : 0;
      }
    }
  }
  return stepsOut;
}

void SileroVad::_lstm(const double* u) {
  // h is copied before any unit is updated, so every gate sees the output of the previous window.
  for (size_t k = 0; k < kUnits; ++k) {
    _uF[k] = static_cast<float>(u[k]);
    _hF[k] = static_cast<float>(h[k]);
  }
  for (size_t r = 0; r < 4 * kUnits; r += 4) {
    F4 a[4] = {};
    for (size_t k = 0; k < kUnits; k += 4) {
      const F4 uk = load4(_uF.data() + k);
      const F4 hk = load4(_hF.data() + k);
      for (size_t q = 0; q < 4; ++q) {
        const size_t row = (r + q) * kUnits + k;
        a[q] += load4(_wIh.data() + row) * uk + load4(_wHh.data() + row) * hk;
      }
    }
    for (size_t q = 0; q < 4; ++q) _gates[r + q] = finish(_gateBias[r + q], a[q]);
  }
  for (size_t j = 0; j < kUnits; ++j) {
    // The rows of _gates come in blocks of 128: input gate, forget gate, candidate, output gate.
    const double i = sigmoid(_gates[j]);
    const double f = sigmoid(_gates[kUnits + j]);
    const double n = tanhOf(_gates[2 * kUnits + j]);
    const double o = sigmoid(_gates[3 * kUnits + j]);
    // The cell must be updated first, because the new output is computed from the new cell.
    c[j] = f * c[j] + i * n;
    h[j] = o * tanhOf(c[j]);
  }
}

}  // namespace plimo::voice_chat
