#include "upper/screen.h"

#include "lower/badge.h"
