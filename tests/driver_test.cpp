#include <gtest/gtest.h>
#include "vorlane.h"
TEST(Driver, Placeholder) {}
