#pragma once

// The failure kinds of the room key package. Each carries a fixed Vietnamese message of the package
// that is never translated or shown; none ever carries key material.

#include <stdexcept>
#include <string>

namespace plimo::room_crypto {

// Misuse of an input: wrong sizes, low-order keys.
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An integer outside its range; the message names the value.
class RangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// A protocol rule broken by a frame or a call.
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A bad text encoding.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace plimo::room_crypto
