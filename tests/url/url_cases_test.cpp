// Our own cases: error texts and the accessors other parts of the program use.
#include <gtest/gtest.h>

#include "support/url.h"

namespace {
using velmaris::url::HostKind;
using velmaris::url::Url;
}  // namespace
