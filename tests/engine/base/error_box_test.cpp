#include "engine/base/error_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ErrorBox, OneLineWithItsTitleCutAt1023Characters)
{
    std::string longText(2000, 'x');
    testing::internal::CaptureStderr();
    ErrorBox("%s", longText.c_str());
    ErrorBox("two\nlines %d\n", 2);
    ErrorBox("two\nlines %d\n", 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: " + std::string(1023, 'x') + "\nERROR: two lines 2\n");
}

} // namespace
