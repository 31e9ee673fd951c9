#pragma once

// A private PulseAudio sound server for one test: started with its own runtime folder and native
// socket, two null sinks ("alpha" and "beta"), anonymous access, and PULSE_SERVER pointed at it for
// this process (restored when the object goes). The server is killed with the object, and so are
// the players it started.

#include <string>
#include <vector>

namespace plimo::testing {

class PulseServer {
 public:
  // The sinks it starts with: (name, description).
  explicit PulseServer(std::vector<std::pair<std::string, std::string>> sinks = {{"alpha", "Alpha"},
                                                                                 {"beta", "Beta"}});
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<folder>/native".
  const std::string& address() const { return _address; }
  // Runs pactl against this server; its standard output. Throws std::runtime_error when it fails.
  std::string pactl(const std::vector<std::string>& args) const;
  // Loads a null sink; the module index to unload it with.
  int loadSink(const std::string& name, const std::string& description);
  void unloadModule(int index);
  // The module index of a sink this object loaded (or started with); -1 when none.
  int moduleOf(const std::string& sink) const;
  // The sink names that hold a playing stream now ("pactl list sink-inputs").
  std::vector<std::string> sinksWithStreams() const;

  // Stops the server's process, as a server that hangs: it neither answers nor takes or gives sound
  // until resume(). pactl waits for it meanwhile.
  void pause();
  void resume();

  // A test microphone: the source `name`, remapped from the monitor of a null sink "<name>_feed", so
  // that what plays into the feed is what the microphone hears. The source's module index (unload it
  // to pull the microphone out).
  // `properties` are more device properties of the source ("device.bus=usb ...").
  int loadMicrophone(const std::string& name, const std::string& description, const std::string& properties = "");
  // Plays a sound file into the microphone's feed until it ends; returns once the stream runs.
  void playIntoMicrophone(const std::string& name, const std::string& soundFile);

 private:
  std::string _folder;
  std::string _address;
  int _pid = -1;
  std::vector<std::pair<std::string, int>> _modules;
  std::vector<int> _players;
  std::string _savedServer;
  bool _hadServer = false;
};

}  // namespace plimo::testing
