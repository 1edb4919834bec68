#include "start/AppStyle.h"

#include <gtest/gtest.h>

namespace quorlai::test {
namespace {

// The screens are drawn in the program's own style, as the program draws them.
class AppStyleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { installAppStyle(); }
};

const auto* const appStyleEnvironment = ::testing::AddGlobalTestEnvironment(new AppStyleEnvironment);

} // namespace
} // namespace quorlai::test
