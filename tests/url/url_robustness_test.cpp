// Large and pathological inputs: a result or a clear error, never a crash.
#include <gtest/gtest.h>

#include "support/url.h"
