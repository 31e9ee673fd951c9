#include "app/kit/format_error.h"
