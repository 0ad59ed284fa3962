// The default main() of a test binary: one GLUT window for all its tests.
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include "Velquin.h"

namespace {

class GlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        vqSetupOpenGL(vqtest::kWidth, vqtest::kHeight, VQ_WINDOW);
        vqtest::pumpEvents(100);
    }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new GlEnvironment);
    return RUN_ALL_TESTS();
}
