#include "app/message_list/message_jump.h"

#include "app/localisation/localisation.h"

namespace plimo::message_list {

async::Task<bool> MessageJumps::jumpTo(int64_t id, bool source) {
  const std::shared_ptr<bool> alive = _alive;
  const int turn = ++_turn;
  _target = id;
  _source = source;
  _host.stopFlash();
  // Superseded: a newer jump or another list move took the turn, or the screen went.
  auto superseded = [&] { return !*alive || _turn != turn; };

  if (_host.isDeleted(id)) {
    _host.toast(std::string(tr("Tin đã bị xoá.")));
    co_return false;
  }
  const bool instant = _host.reduceMotion();

  if (!_host.loaded(id)) {
    const void* window = _host.window();
    _loads.insert(turn);
    async::Task<AroundLoad> loading = _host.openAround(id);
    AroundLoad load = co_await std::move(loading);
    if (!*alive) co_return true;
    _loads.erase(turn);
    if (load.failed) {
      if (_host.mounted() && !superseded()) {
        _host.toast(load.error.empty() ? std::string(tr("Không tải được cuộc trò chuyện.")) : load.error);
      }
      co_return true;
    }
    if (!_host.mounted()) co_return true;
    if (superseded()) {
      // This load replaced the window under a newer jump whose target it dropped: that jump is
      // started again, unless it is loading on its own.
      if (_target && _host.window() != window && !_loads.contains(_turn) && !_host.loaded(*_target)) {
        const int64_t again = *_target;
        const bool againSource = _source;
        async::Task<bool> restarted = jumpTo(again, againSource);
        co_await std::move(restarted);
      }
      co_return true;
    }
    if (!load.found) {
      if (_host.isDeleted(id)) {
        _host.toast(std::string(tr("Tin đã bị xoá.")));
      } else {
        _host.toast(std::string(source ? tr("Tin gốc không còn") : tr("Tin này không còn nữa")));
      }
      co_return false;
    }
  }

  async::Task<void> frame = _host.endOfFrame();
  co_await std::move(frame);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (superseded()) co_return true;
    if (_host.isDeleted(id)) {
      _host.toast(std::string(tr("Tin đã bị xoá.")));
      co_return false;
    }
    // A loaded message that the list does not show ends the jump quietly.
    if (!_host.hasRow(id)) co_return true;
    async::Task<bool> revealing = _host.reveal(id, instant);
    const bool revealed = co_await std::move(revealing);
    if (superseded()) co_return true;
    if (revealed && (attempt == 2 || _host.inView(id))) break;
    if (!revealed && attempt == 2) {
      _host.toast(std::string(tr("Không tới được tin này — bấm lại để thử")));
      co_return true;
    }
    async::Task<void> next = _host.endOfFrame();
    co_await std::move(next);
  }
  if (_host.mounted() && !superseded()) _host.flashNow(id, instant);
  co_return true;
}

}  // namespace plimo::message_list
