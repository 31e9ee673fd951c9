#pragma once

#include <functional>

namespace plimo::dev {

class Model;

using Post = std::function<void(std::function<void()>)>;

// Makes every bot whose behaviour is "echo" answer each text sent to it in its bot chat with the
// same text. The answer goes through `post` (work run later on the service's loop) so the sender
// gets its own answer and frame first. The observer lives as long as the model.
void installEchoBot(Model& model, Post post);

}  // namespace plimo::dev
