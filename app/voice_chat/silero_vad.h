#pragma once

// The Silero voice activity model, version 5, 16 kHz form, computed by the application itself from
// the weights in "assets/vad/silero_vad_16k.bin": for each 32 ms window of 512 samples the
// probability that it holds speech. State carries from window to window (64 samples of context and
// the LSTM's h and c); VoiceFeatures clears it when it switches the model back on after a pause.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plimo::voice_chat {

class SileroVad {
 public:
  static constexpr size_t kWindow = 512;
  static constexpr size_t kContext = 64;
  static constexpr size_t kUnits = 128;
  static constexpr size_t kFileLength = 974348;
  static constexpr const char* kFormatMessage = "Silero VAD weights: not a v5 16 kHz file";

  // From the whole content of the weights file. Throws FormatError(kFormatMessage) when the length,
  // the magic "SVAD" or the version 5 is wrong.
  explicit SileroVad(std::span<const uint8_t> bytes);

  // The speech probability of 512 samples scaled to -1..1 (each 16-bit sample / 32768); updates
  // context, h and c. Allocates nothing.
  double process(std::span<const float, kWindow> window);

  // The state carried between windows; all zero at first. The model has no reset of its own: its
  // user zeroes these when the audio it saw last no longer precedes the next window.
  std::array<double, kContext> context{};
  std::array<double, kUnits> h{};
  std::array<double, kUnits> c{};

 private:
  struct Layer {
    int inputs;
    int outputs;
    int stride;
    int rowLength;              // inputs * 3 rounded up to a multiple of 4
    std::vector<double> bias;   // outputs
    std::vector<float> rows;    // outputs * rowLength, zero-padded
  };

  void _magnitudes();
  // Runs `layer` over in[inputs][steps] into out[outputs][steps out]; returns the steps out.
  int _conv(const Layer& layer, const double* in, int steps, double* out);
  void _lstm(const double* u);

  std::array<Layer, 4> _layers;
  std::vector<float> _wIh;  // 512 x 128
  std::vector<float> _wHh;  // 512 x 128
  std::array<double, 4 * kUnits> _gateBias{};
  std::array<double, kUnits> _decW{};
  double _decB = 0;

  std::array<double, 256> _hann{};
  std::array<double, 128> _cos{};
  std::array<double, 128> _sin{};
  std::array<uint8_t, 256> _bitrev{};

  // Work arrays, made once.
  std::array<double, 640> _padded{};
  std::array<double, 256> _re{};
  std::array<double, 256> _im{};
  std::array<double, 129 * 4> _mag{};        // [bin][frame]
  std::array<double, 128 * 4> _layerA{};
  std::array<double, 128 * 4> _layerB{};
  std::vector<float> _gathered;              // one output step's input, padded
  std::array<double, 4 * kUnits> _gates{};
  std::array<float, kUnits> _uF{};
  std::array<float, kUnits> _hF{};
};

// The one kind of speech model the voice chat knows.
using SpeechModel = SileroVad;

}  // namespace plimo::voice_chat
