#pragma once

#include "lower/badge.h"
