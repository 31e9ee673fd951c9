#include "lower/badge.h"
