// Speech probabilities of a 16 kHz mono 16-bit WAV, window by window, from the published Silero VAD
// v5 ONNX model run by onnxruntime-web (WebAssembly under Node): the independent reference that
// SileroVad is checked against. Each window is 512 samples divided by 32768, preceded by the last
// 64 samples of the window before (zeros at first); the LSTM state carries over. Prints one
// probability per line with 7 decimals. make_fixture.sh says how to run it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const [model, wavPath] = process.argv.slice(2);
if (!model || !wavPath) {
  console.error("usage: node reference.mjs silero_vad_v5.onnx clip.wav");
  process.exit(2);
}
const require = createRequire(process.cwd() + "/");
const ort = require("onnxruntime-web");
ort.env.wasm.numThreads = 1;

function samplesOf(bytes) {
  if (bytes.toString("ascii", 0, 4) !== "RIFF" || bytes.toString("ascii", 8, 12) !== "WAVE") {
    throw new Error("not a WAV file");
  }
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") {
      const format = bytes.readUInt16LE(at + 8), channels = bytes.readUInt16LE(at + 10);
      const rate = bytes.readUInt32LE(at + 12), bits = bytes.readUInt16LE(at + 22);
      if (format !== 1 || channels !== 1 || rate !== 16000 || bits !== 16) {
        throw new Error("expected 16 kHz mono 16-bit PCM");
      }
    } else if (id === "data") {
      const count = Math.floor(size / 2);
      const out = new Float32Array(count);
      for (let i = 0; i < count; i++) out[i] = bytes.readInt16LE(at + 8 + 2 * i) / 32768;
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error("no data chunk");
}

const samples = samplesOf(readFileSync(wavPath));
const session = await ort.InferenceSession.create(readFileSync(model));
let state = new ort.Tensor("float32", new Float32Array(2 * 128), [2, 1, 128]);
const sr = new ort.Tensor("int64", BigInt64Array.from([16000n]), []);
const input = new Float32Array(64 + 512);
const lines = [];
for (let start = 0; start + 512 <= samples.length; start += 512) {
  input.copyWithin(0, 512, 576);
  input.set(samples.subarray(start, start + 512), 64);
  const x = new ort.Tensor("float32", input.slice(), [1, 576]);
  const out = await session.run({ input: x, state, sr });
  state = out.stateN;
  lines.push(out.output.data[0].toFixed(7));
}
process.stdout.write(lines.join("\n") + "\n");
