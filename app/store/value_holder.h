#pragma once

// The device store's observable values are the async observable value under their old name.

#include "app/async/observable_value.h"

namespace plimo {

template <class T>
using ValueHolder = async::ObservableValue<T>;

}  // namespace plimo
