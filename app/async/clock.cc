#include "app/async/clock.h"
