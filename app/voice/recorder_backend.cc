/*
 * Races a task against a time limit, maps encoders to their MIME type and extension, and names
 * failures for log lines. In the race the task and a timer settle one shared result, and the first
 * to do so decides. A failure comes back as a value, so the caller can still await its cleanup
 * before rethrowing.
 */
#include "app/voice/recorder_backend.h"

#include "app/async/abort.h"
#include "app/async/deferred.h"
#include "app/async/sleep.h"
#include "app/async/task_group.h"

namespace plimo::voice {
namespace {

async::Task<void> settleInto(async::Task<void> task, async::Deferred<void> result) {
  try {
    co_await std::move(task);
    result.resolve();
  } catch (...) {
    result.reject(std::current_exception());
  }
}

async::Task<void> failAfter(async::Clock& clock, async::Millis limit, async::Deferred<void> result) {
  co_await async::sleepFor(clock, limit);
  result.reject(std::make_exception_ptr(async::AbortedError("time limit")));
}

}  // namespace

async::Task<std::exception_ptr> boundedWait(async::Clock& clock, async::Millis limit, async::Task<void> task) {
  async::Deferred<void> result;
  async::TaskGroup racers("voice");
  racers.add(settleInto(std::move(task), result));
  // A task that already ended while being added needs no timer.
  if (!result.settled()) racers.add(failAfter(clock, limit, result));
  try {
    co_await result.wait();
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

const EncoderInfo& encoderInfo(AudioEncoder encoder) {
  static const EncoderInfo kInfos[] = {
      {AudioEncoder::opus, "audio/ogg", "ogg"},
      {AudioEncoder::aacLc, "audio/mp4", "m4a"},
      {AudioEncoder::wav, "audio/wav", "wav"},
      {AudioEncoder::pcm16, "audio/L16", "pcm"},
  };
  // The enum value is the index, so the rows must keep the enum's order: wav is 2 and takes the
  // third row.
  return kInfos[static_cast<int>(encoder)];
}

std::string recorderErrorType(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
    // A null error also lands here.
    return "Unknown";
  } catch (const MicDenied&) {
    return "MicDenied";
  } catch (const RecorderProcessError&) {
    return "ProcessException";
  } catch (const InputSourceLost&) {
    return "InputSourceLost";
  } catch (const async::AbortedError&) {
    return "TimeoutException";
  } catch (const std::exception&) {
    return "Exception";
  } catch (...) {
    return "Unknown";
  }
}

}  // namespace plimo::voice
