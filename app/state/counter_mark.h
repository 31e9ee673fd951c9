#pragma once

// Request counters: a chat's counter is raised by each request (and by whatever makes the answers
// of earlier requests stale); an answer is taken only while the counter still holds the value its
// request saw.

#include <cstdint>
#include <map>

namespace plimo::app_state {

// The value a request counter holds for the chat; 0 before its first request.
inline int64_t counterOf(const std::map<int64_t, int64_t>& counters, int64_t chat) {
  auto found = counters.find(chat);
  return found == counters.end() ? 0 : found->second;
}

// What a request saw of a chat's request counter when it began; its answer is taken only while the
// counter still holds that value. The counters live as long as the state that owns them.
class CounterMark {
 public:
  // Raises the counter first: answers of requests begun before this one are dropped.
  static CounterMark raise(std::map<int64_t, int64_t>& counters, int64_t chat) {
    return CounterMark(counters, chat, ++counters[chat]);
  }
  // Only reads the counter (one that other steps raise to drop this request's answer).
  static CounterMark read(const std::map<int64_t, int64_t>& counters, int64_t chat) {
    return CounterMark(counters, chat, counterOf(counters, chat));
  }
  bool holds() const { return counterOf(*_counters, _chat) == _value; }
  int64_t value() const { return _value; }

 private:
  CounterMark(const std::map<int64_t, int64_t>& counters, int64_t chat, int64_t value)
      : _counters(&counters), _chat(chat), _value(value) {}
  const std::map<int64_t, int64_t>* _counters;
  int64_t _chat;
  int64_t _value;
};

}  // namespace plimo::app_state
