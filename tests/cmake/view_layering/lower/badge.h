#pragma once

#include "upper/screen.h"
