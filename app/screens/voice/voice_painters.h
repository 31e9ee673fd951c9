#pragma once

// The four painted strips of voice playback and recording: the waveform of a voice bubble, the
// progress line of an audio-file bubble, the waveform of a recorded clip under review and the live
// loudness bars while recording. Each lays its bars out as a list (tests read it) and paints that
// list; each view repaints only when one of its inputs really changed.

#include <gtkmm/drawingarea.h>

#include <functional>
#include <vector>

#include "app/appearance/plimo_palette.h"

namespace plimo::voice_views {

struct Bar {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
  Argb colour = 0;
};

// The colour with its opacity multiplied by `factor`.
Argb scaledAlpha(Argb colour, double factor);

// 100 column levels (0..31) and the played fraction.
std::vector<Bar> waveformBars(const std::vector<int>& columns, double played, Argb playedColour, Argb baseColour,
                              double width, double height);
std::vector<Bar> progressBars(double played, Argb playedColour, Argb baseColour, double width, double height);
// Any number of levels (0..31) and the progress 0..1.
std::vector<Bar> staticWaveBars(const std::vector<int>& levels, double progress, Argb playedColour, Argb baseColour,
                                double width, double height);
// Loudness in decibels, most recent last; the newest that fit are drawn.
std::vector<Bar> liveWaveBars(const std::vector<double>& levels, Argb colour, double width, double height);

// A strip that paints a list of bars laid out for its size.
class BarStrip : public Gtk::DrawingArea {
 public:
  // How many times the strip has painted itself (the benchmark and tests count repaints).
  int paints() const { return _paints; }
  virtual std::vector<Bar> bars(double width, double height) const = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int _paints = 0;
};

class WaveformPainter : public BarStrip {
 public:
  // `played` gives the bubble's played fraction at paint time.
  void set(std::vector<int> columns, Argb playedColour, Argb baseColour);
  void setPlayed(std::function<double()> played);
  // The player moved: repaints when the played fraction changed.
  void follow();
  std::vector<Bar> bars(double width, double height) const override;

 private:
  std::vector<int> _columns = std::vector<int>(100, 0);
  Argb _played = 0, _base = 0;
  std::function<double()> _fraction;
  double _shown = -1;
};

class ProgressPainter : public BarStrip {
 public:
  void set(Argb playedColour, Argb baseColour);
  void setPlayed(std::function<double()> played);
  void follow();
  std::vector<Bar> bars(double width, double height) const override;

 private:
  Argb _played = 0, _base = 0;
  std::function<double()> _fraction;
  double _shown = -1;
};

class StaticWavePainter : public BarStrip {
 public:
  void set(std::vector<int> levels, Argb playedColour, Argb baseColour);
  void setProgress(double progress);
  std::vector<Bar> bars(double width, double height) const override;

 private:
  std::vector<int> _levels;
  Argb _played = 0, _base = 0;
  double _progress = 0;
};

class LiveWavePainter : public BarStrip {
 public:
  void setColour(Argb colour);
  void setLevels(const std::vector<double>& levels);
  std::vector<Bar> bars(double width, double height) const override;

 private:
  std::vector<double> _levels;
  Argb _colour = 0;
};

}  // namespace plimo::voice_views
