#include "lower/badge.h"
#include "upper/screen.h"
